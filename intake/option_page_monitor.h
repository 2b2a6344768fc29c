#pragma once

#include <functional>

#include "intake/option_page_base.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

// Page " 监视": browser capture and the extensions it watches, and the virus scan of finished
// files (extension filter, scanner program and its arguments).
//
// The capture box acts the moment its tick changes, by mouse or keyboard, through
// CaptureChanged; OK does not read it. Load sets it without calling CaptureChanged.
class TOptionPageMonitor : public TOptionPage {
    Q_OBJECT
public:
    explicit TOptionPageMonitor(QWidget* parent = nullptr);

    void Load(const TConfig& config) override;
    [[nodiscard]] TProblem Check() const override { return {}; }
    // FilterExt (upper case), CheckVirus, VirusFilter, VirusProgram and VirusArg as typed.
    void Save(TConfig& config) const override;

    // Called with the capture box's new state whenever the user changes it.
    std::function<void(bool on)> CaptureChanged;
    // Asks for the scanner program (the "..." button); an empty answer changes nothing.
    std::function<QString()> ChooseProgram;

private:
    QCheckBox* m_capture = nullptr;
    QLineEdit* m_filterExt = nullptr;
    QCheckBox* m_checkVirus = nullptr;
    QLineEdit* m_virusFilter = nullptr;
    QLineEdit* m_virusProgram = nullptr;
    QPushButton* m_programButton = nullptr;
    QLineEdit* m_virusArg = nullptr;
};
