#pragma once

#include <cstdint>
#include <functional>

#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

class QContextMenuEvent;
class QFrame;
class QLabel;
class QMouseEvent;
class QMovie;
class QResizeEvent;
class TDropURLTarget;

// The text of the basket's speed strip: bytes per second in kilobytes and the count of running
// tasks. Below 1024 bytes per second one decimal ("0.5K 2"), from 1024 on none, the number padded
// to two places (" 2K 1"). A negative speed counts as 0.
[[nodiscard]] QString BasketSpeedText(std::int64_t bytesPerSecond, int jobs);

// The basket's animation: "Basket.gif" beside the executable, else in the program folder, else
// the one compiled into the program; the first that can be played. Empty when none can.
[[nodiscard]] QString BasketAnimationFile();

// The drop basket: a tiny frameless window, always on top and out of the task bar, that takes
// dropped links anywhere on the desktop. Black, with the animation filling it and the speed strip
// (lime on black, 11 pixels high) along the bottom. Dragged with the left mouse button it moves,
// from its edges it resizes (never below 20 x 20); a double click asks for the main window; the
// right button opens the menu the owner set. A dropped link the acceptance test takes (http,
// https, ftp, file) goes to AddUrl; when AddUrl takes it the animation plays once, up to its
// fifth frame, and returns to the first.
//
// Created hidden, 40 x 40, as a window of its own (no parent), so hiding the main window leaves
// it on screen. GUI thread only.
class TDropForm : public QWidget {
    Q_OBJECT
public:
    using TAddUrl = std::function<bool(const QString& url, const QString& title)>;

    // The frame of the animation it plays up to, counting from 1.
    static constexpr int kStopFrame = 5;

    explicit TDropForm(QWidget* parent = nullptr);
    ~TDropForm() override;

    // Shows or hides the basket, and on showing puts it on top again.
    void SetBasketVisible(bool visible);
    // The strip text, by BasketSpeedText.
    void ShowBasketSpeed(std::int64_t bytesPerSecond, int jobs);

    // What a drop hands the link to: the main window's AddUrl (mode 0, no referer); true when the
    // link was taken. Without one, drops are still offered but do nothing.
    void SetAddUrl(TAddUrl addUrl) { m_addUrl = std::move(addUrl); }
    // Called on a double click: the main window shows itself when hidden and hides when shown.
    void SetOnShowMainWindow(std::function<void()> showMainWindow)
    {
        m_showMainWindow = std::move(showMainWindow);
    }
    // The menu the right button opens (the tray menu), not owned; null for none.
    void SetPopupMenu(QMenu* menu) { m_popupMenu = menu; }
    [[nodiscard]] QMenu* PopupMenu() const { return m_popupMenu; }

    // Called when a link is dropped: AddUrl, and the animation when it was taken. Public so the
    // owner can route links from elsewhere through the same path.
    void DropUrl(const QString& url, const QString& title);

    [[nodiscard]] QLabel* Strip() const { return Panel; }
    [[nodiscard]] QMovie* Movie() const { return m_movie; }
    [[nodiscard]] TDropURLTarget* URLTarget() const { return m_urlTarget; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void AnimateFrameChanged(int frame);
    void FitAnimation();
    [[nodiscard]] Qt::Edges EdgesAt(const QPoint& pos) const;

    QFrame* Panel1 = nullptr;
    QLabel* Animate = nullptr;
    QLabel* Panel = nullptr;
    QMovie* m_movie = nullptr;
    TDropURLTarget* m_urlTarget = nullptr;
    QSize m_frameSize;  // the animation's own frame size, invalid without one
    QPointer<QMenu> m_popupMenu;
    TAddUrl m_addUrl;
    std::function<void()> m_showMainWindow;

    // The press that started a move or a resize done here (where the window system does not do
    // it): the cursor and the window's geometry at the press, and the edges being dragged (none
    // for a move).
    bool m_dragging = false;
    QPoint m_pressGlobal;
    QRect m_pressGeometry;
    Qt::Edges m_pressEdges;
};
