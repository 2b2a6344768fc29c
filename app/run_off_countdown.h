#pragma once

#include <functional>

#include <QDialog>

class QEventLoop;
class QLabel;
class QProgressBar;
class QPushButton;

// The countdown runs this many steps of this many milliseconds: 15 seconds.
constexpr int kRunOffSteps = 150;
constexpr int kRunOffStepMs = 100;

// The warning shown for 15 seconds before the machine is powered off or the dial-up line hung
// up once every download is done: "<word>提示" as its caption, "15秒之后，系统将进行自动<word>",
// a red gauge filling up over the 15 seconds and the button "取消". It stays on top of every
// window and is not modal: downloads, timers and the rest of the window go on while it counts.
class TFormOff : public QDialog {
    Q_OBJECT
public:
    // `word` is "关机" or "挂线". The dialog has no Qt parent: it is a window of its own,
    // centred on the screen of `screenOf` (the primary screen when null).
    explicit TFormOff(const QString& word, QWidget* screenOf = nullptr);
    ~TFormOff() override;

    // Shows the dialog, brings it to the front and counts `kRunOffSteps` steps of `stepMs`
    // milliseconds, running the event loop meanwhile; hides it again before returning. True
    // when the count ran out; false when it was cancelled: by the button, by closing the dialog
    // (its close button, Alt+F4, Escape) or because the application is quitting.
    [[nodiscard]] bool Run(int stepMs = kRunOffStepMs);

protected:
    // Every way of dismissing the dialog ends here and counts as a cancel.
    void reject() override;

private:
    void Step();

    QLabel* Label1 = nullptr;
    QProgressBar* Progress = nullptr;
    QPushButton* Button1 = nullptr;
    QEventLoop* m_loop = nullptr;  // set while Run counts
    int m_step = 0;
    bool m_cancelled = false;
};

// Shows the countdown with `word` (see TFormOff) and returns true when it ran out, false when it
// was cancelled. `screenOf` picks the screen. Re-entrant calls (a second queue end while a
// countdown is showing) return false at once and show nothing.
[[nodiscard]] bool RunOffCountdown(QWidget* screenOf, const QString& word,
                                   int stepMs = kRunOffStepMs);

// What the window does when the queue has run empty. With `shutDown` (the "完成后关机" toggle)
// it counts down with "关机"; if the count runs out it calls `saveAll` (which writes every job
// file and Config.ini) and, once that has returned, asks for the power-off, and stops there
// whatever the answer. Otherwise, or when that countdown was cancelled, with `autoHangUp`
// (AutoHangUp, "完成后挂断") it counts down with "挂线" and, when that runs out, calls `saveAll`
// and then hangs up the dial-up lines. A cancelled countdown calls nothing. When `parent` is
// destroyed while a countdown shows, nothing more happens. Failures stay silent.
void RunOffAfterQueue(QWidget* parent, bool shutDown, bool autoHangUp,
                      const std::function<void()>& saveAll, int stepMs = kRunOffStepMs);
