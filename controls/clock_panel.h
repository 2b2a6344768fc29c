#pragma once

#include <array>

#include <QString>
#include <QWidget>

class QLabel;

// The small speed panel of the main window: the overall download speed and the number of tasks
// running or waiting, in one of four styles. The main window feeds it once a second. A left
// click emits Clicked (show or hide the main window); its pop-up menu is requested through
// customContextMenuRequested. While the pointer is over it (every style but the system time)
// a hint window shows the date and time. GUI thread only.
class TqmClockPanel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Speed READ Speed WRITE SetSpeed)
    Q_PROPERTY(int Jobs READ Jobs WRITE SetJobs)
    Q_PROPERTY(TDisplay Display READ Display WRITE SetDisplay)
    Q_PROPERTY(int BWidth READ BWidth WRITE SetBWidth)
    Q_PROPERTY(int BHeight READ BHeight WRITE SetBHeight)
    Q_PROPERTY(int BSpace READ BSpace WRITE SetBSpace)
    Q_PROPERTY(int BMaxSpeed READ BMaxSpeed WRITE SetBMaxSpeed)
    Q_PROPERTY(int BChart2Lines READ BChart2Lines WRITE SetBChart2Lines)
public:
    // Digital: "12.5K 2" in green on black. Chart: one bar per KiB/s and the job count. Chart2:
    // a speed history chart and the job count. SysTime: the clock time and the job count.
    enum class TDisplay { Digital = 0, Chart = 1, Chart2 = 2, SysTime = 3 };
    Q_ENUM(TDisplay)

    // Entries of the speed history; BChart2Lines can show all but the oldest one.
    static constexpr int kHistorySize = 1025;
    static constexpr int kMaxChart2Lines = kHistorySize - 1;
    static constexpr int kDefaultMaxSpeed = 6144;

    // 60 x 20 pixels, Chart style, BChart2Lines = width - 12.
    explicit TqmClockPanel(QWidget* parent = nullptr);
    ~TqmClockPanel() override;
    TqmClockPanel(const TqmClockPanel&) = delete;
    TqmClockPanel& operator=(const TqmClockPanel&) = delete;

    // Bytes per second. Each call also pushes the value into the history as entry 0; the shown
    // entries move one place towards the older end and the oldest shown one drops off.
    void SetSpeed(int speed);
    [[nodiscard]] int Speed() const { return m_speed; }
    void SetJobs(int jobs);
    [[nodiscard]] int Jobs() const { return m_jobs; }
    void SetDisplay(TDisplay display);
    [[nodiscard]] TDisplay Display() const { return m_display; }

    // Bar geometry of the Chart style, in pixels.
    void SetBWidth(int width);
    [[nodiscard]] int BWidth() const { return m_bWidth; }
    void SetBHeight(int height);
    [[nodiscard]] int BHeight() const { return m_bHeight; }
    void SetBSpace(int space);
    [[nodiscard]] int BSpace() const { return m_bSpace; }
    // Full-scale speed of the Chart2 style; 0 or less paints as kDefaultMaxSpeed.
    void SetBMaxSpeed(int maxSpeed);
    [[nodiscard]] int BMaxSpeed() const { return m_bMaxSpeed; }
    // History columns of the Chart2 style; stored clamped to 0 .. kMaxChart2Lines.
    void SetBChart2Lines(int lines);
    [[nodiscard]] int BChart2Lines() const { return m_bChart2Lines; }

    // History entry `index` (0 is the newest); 0 outside 0 .. kHistorySize - 1.
    [[nodiscard]] int History(int index) const;

    // The caption the Digital style ("%2.1fK %d" of Speed / 1024 and Jobs) or the SysTime style
    // ("hh:mm" of now, a blank and Jobs) paints; empty in the chart styles.
    [[nodiscard]] QString CaptionText() const;
    // The job count the chart styles paint: Jobs up to 10, else "?" (Chart) or ">" (Chart2);
    // empty in the other styles.
    [[nodiscard]] QString JobText() const;
    // Speed and jobs as the Digital style writes them, whatever the style; also the accessible
    // description, so that a screen reader reads the figures the chart styles only draw.
    [[nodiscard]] QString SpeedText() const;

    // The date and time window shown while the pointer is over the panel.
    [[nodiscard]] QLabel* HintWindow() const { return m_hint; }

    // The panel's own size (60 x 20 until it is given another): places such as a menu bar's
    // corner size it by its hint.
    [[nodiscard]] QSize sizeHint() const override;

signals:
    // Left button pressed and released over the panel.
    void Clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void PaintChart(QPainter& painter);
    void PaintChart2(QPainter& painter);
    void PaintCaption(QPainter& painter, const QColor& background, const QColor& text);
    void PaintJobText(QPainter& painter);
    void UpdateAccessibleText();
    void ShowHint();

    std::array<int, kHistorySize> m_history{};
    int m_speed = 0;
    int m_jobs = 0;
    TDisplay m_display = TDisplay::Chart;
    int m_bWidth = 3;
    int m_bHeight = 10;
    int m_bSpace = 2;
    int m_bMaxSpeed = kDefaultMaxSpeed;
    int m_bChart2Lines = 0;
    bool m_leftPressed = false;
    QLabel* m_hint = nullptr;  // a tool-tip window owned by the panel
};

// Puts the panel over the desktop's task bar clock (`visible` true) or hides it (false).
// Desktops here have no clock window a program may cover, so with true the panel is shown
// where it is. Returns whether the panel went over a clock: always false.
bool ShowInTaskbarClock(TqmClockPanel* panel, bool visible);
