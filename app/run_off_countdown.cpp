/*
 * Warns with a countdown dialog before the machine is powered off or the dial-up lines are hung up
 * once the queue has run empty. RunOffAfterQueue calls RunOffCountdown, which builds a TFormOff on
 * the stack and calls Run. Run spins a local QEventLoop: QTimer ticks call Step until
 * kRunOffSteps, and reject sets m_cancelled and quits the same loop. g_countdownShowing is set
 * around the dialog's whole life, so a call made from inside that loop returns false at once.
 * Afterwards a QPointer shows whether the parent window outlived the loop before saveAll and the
 * power call run.
 */
#include "app/run_off_countdown.h"

#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/session_power.h"

namespace {

// Set while a countdown shows, so a second queue end meanwhile does not stack another one.
bool g_countdownShowing = false;

}  // namespace

// CustomizeWindowHint turns off Qt's default decorations, so only the hints listed here apply.
TFormOff::TFormOff(const QString& word, QWidget* screenOf)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("FormOff"));
    const QString caption = word + QStringLiteral("提示");
    setWindowTitle(caption);
    setAccessibleName(caption);
    setModal(false);

    Label1 = new QLabel(QStringLiteral("15秒之后，系统将进行自动") + word, this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    QFont font = Label1->font();
    font.setPixelSize(14);
    Label1->setFont(font);
    Label1->setAccessibleName(Label1->text());

    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    // Each Step moves the bar by one unit: 150 steps of 100 ms fill it in 15 s.
    Progress->setRange(0, kRunOffSteps);
    Progress->setValue(0);
    Progress->setTextVisible(false);
    QPalette red = Progress->palette();
    red.setColor(QPalette::Highlight, Qt::red);
    Progress->setPalette(red);
    Progress->setAccessibleName(QStringLiteral("倒计时"));

    Button1 = new QPushButton(QStringLiteral("取消"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAccessibleName(Button1->text());
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TFormOff::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(Progress);
    layout->addWidget(Button1, 0, Qt::AlignHCenter);
    // The layout fixes the dialog's size, and adjustSize applies it now, so frameGeometry below
    // already has the final size to centre.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    Label1->setMinimumWidth(260);
    adjustSize();

    QScreen* screen = screenOf ? screenOf->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame = frameGeometry();
        // The available geometry leaves out panels and taskbars.
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

TFormOff::~TFormOff() = default;

bool TFormOff::Run(int stepMs)
{
    // A second Run on the same form starts again from zero.
    m_step = 0;
    m_cancelled = false;
    Progress->setValue(0);

    QEventLoop loop;
    QTimer timer;
    timer.setInterval(stepMs);
    connect(&timer, &QTimer::timeout, this, &TFormOff::Step);
    // Set before show so a cancel during the count can quit this loop; cleared afterwards so a
    // later reject only marks the cancel.
    m_loop = &loop;
    show();
    raise();
    activateWindow();
    timer.start();
    // Ends when Step reaches the last step or reject() cancels; QCoreApplication::exit ends it
    // too, and then the count has neither run out nor been cancelled: treated as a cancel.
    loop.exec();
    timer.stop();
    m_loop = nullptr;
    hide();
    // Example: Step reached 150 without a cancel gives true; a loop ended by application exit at
    // step 40 gives false.
    return !m_cancelled && m_step >= kRunOffSteps;
}

void TFormOff::Step()
{
    // A tick already queued after the last step or after a cancel changes nothing.
    if (m_cancelled || m_step >= kRunOffSteps)
        return;
    Progress->setValue(++m_step);
    if (m_step >= kRunOffSteps && m_loop)
        m_loop->quit();
}

void TFormOff::reject()
{
    m_cancelled = true;
    if (m_loop)
        m_loop->quit();
    QDialog::reject();
}

bool RunOffCountdown(QWidget* screenOf, const QString& word, int stepMs)
{
    // A queue end handled inside a showing countdown's event loop lands here.
    if (g_countdownShowing)
        return false;
    g_countdownShowing = true;
    bool ranOut = false;
    {
        // The inner scope destroys the form before the flag is cleared.
        TFormOff form(word, screenOf);
        ranOut = form.Run(stepMs);
    }
    g_countdownShowing = false;
    return ranOut;
}

void RunOffAfterQueue(QWidget* parent, bool shutDown, bool autoHangUp,
                      const std::function<void()>& saveAll, int stepMs)
{
    if (g_countdownShowing)
        return;
    // Becomes null if the window is deleted while the countdown's event loop runs.
    const QPointer<QWidget> window(parent);
    // Only a window that has gone away since the countdown started stops the action; a call
    // made without a window never had one to lose.
    const auto windowGone = [&] { return parent && !window; };

    if (shutDown) {
        const bool ranOut = RunOffCountdown(window, QStringLiteral("关机"), stepMs);
        // Example: the main window was closed during the countdown, so the QPointer is null while
        // parent is not; nothing is saved or switched off.
        if (windowGone())
            return;
        if (ranOut) {
            if (saveAll)
                saveAll();
            (void)PowerOff();
            // Stops whatever PowerOff answered: the hang-up is never tried after a power-off
            // request.
            return;
        }
    }
    // Reached when shutDown is false or its countdown did not run out.
    if (autoHangUp) {
        const bool ranOut = RunOffCountdown(window, QStringLiteral("挂线"), stepMs);
        if (windowGone())
            return;
        if (ranOut) {
            if (saveAll)
                saveAll();
            (void)HangUpDialUp();
        }
    }
}
