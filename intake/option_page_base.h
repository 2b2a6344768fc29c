#pragma once

#include <QString>
#include <QWidget>

struct TConfig;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;

// One page of the Options dialog: a set of controls that edit some fields of the settings
// record. Load fills the controls from a record; Check tells whether every value can be
// stored; Save writes the page's fields into a record. Save never refuses: the dialog runs
// Check on every page first, so a refused OK leaves every field as it was.
class TOptionPage : public QWidget {
    Q_OBJECT
public:
    // A value that cannot be stored: the control that holds it and the message to show.
    struct TProblem {
        QWidget* Control = nullptr;
        QString Message;
        [[nodiscard]] bool IsNone() const { return Control == nullptr; }
    };

    TOptionPage(const QString& title, const char* objectName, QWidget* parent = nullptr);

    // The text of the page's tab.
    [[nodiscard]] QString Title() const { return m_title; }

    virtual void Load(const TConfig& config) = 0;
    [[nodiscard]] virtual TProblem Check() const = 0;
    // Writes the page's fields; Check must have found nothing.
    virtual void Save(TConfig& config) const = 0;

private:
    QString m_title;
};

// The message for a number box that does not hold an integer, and for a bad port.
inline const QString kBadIntegerMessage = QStringLiteral("错误:非法整数输入！");
inline const QString kBadPortMessage = QStringLiteral("错误:非法的端口！");

// Reads `text` as a decimal integer with an optional sign. With `trim`, blanks around it are
// allowed; without, any blank makes it no number. False for anything else, or beyond 32 bits.
[[nodiscard]] bool ParseOptionInt(const QString& text, bool trim, int& value);

// Helpers that build the controls of the pages, each with its object name and an accessible
// name (the caption, without '&').
[[nodiscard]] QCheckBox* MakeOptionCheckBox(QWidget* parent, const char* objectName,
                                            const QString& caption);
// An editable combo box offering `items`; typed values are allowed.
[[nodiscard]] QComboBox* MakeOptionComboBox(QWidget* parent, const char* objectName,
                                            const QString& accessibleName,
                                            const QStringList& items);
[[nodiscard]] QLineEdit* MakeOptionEdit(QWidget* parent, const char* objectName,
                                        const QString& accessibleName, int maxLength = 32767);
// A label for `buddy`, named after its text.
[[nodiscard]] QLabel* MakeOptionLabel(QWidget* parent, const QString& text, QWidget* buddy);
// Makes every letter typed into `edit` upper case (the extension boxes).
void MakeUpperCaseInput(QLineEdit* edit);
