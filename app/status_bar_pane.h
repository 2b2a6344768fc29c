#pragma once

#include <array>
#include <cstdint>

#include <QObject>
#include <QString>

class QLabel;
class QStatusBar;

// The status bar's three panels: 0 free text (takes the rest of the bar; a long text is cut,
// never widens the window), 1 the total speed, 2 the worker count (70 pixels each, wider when
// their text needs it).
class TStatusBarPane : public QObject {
    Q_OBJECT
public:
    explicit TStatusBarPane(QStatusBar* bar);

    QStatusBar* Bar = nullptr;
    std::array<QLabel*, 3> Panels{};

    void SetText(const QString& text);
    [[nodiscard]] QString Text() const;
    void ShowSpeed(std::int64_t bytesPerSecond);
    void ShowWorkerCount(int count);
};
