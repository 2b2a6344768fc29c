#include "app/layout_store.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMainWindow>
#include <QScreen>
#include <QSplitter>
#include <QTreeView>

#include "app/file_list_pane.h"
#include "app/task_list_pane.h"
#include "app/window_layout.h"
#include "platform/profile_file.h"

namespace {

// Window states as the file stores them.
constexpr int kStateNormal = 0;
constexpr int kStateMinimised = 1;
constexpr int kStateMaximised = 2;
// Sizes beyond this are not a window's or a pane's: the key is ignored.
constexpr int kMaxExtent = 32767;
// How much of a window's top edge must lie on a screen for the window to count as on it: enough
// to take hold of it there and drag it.
constexpr int kGripWidth = 48;
constexpr int kGripHeight = 16;

QList<QRect> AvailableAreas()
{
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry());
    return areas;
}

// Pixels between `point` and the nearest point of `area` (0 inside it).
double Distance(const QPoint& point, const QRect& area)
{
    const int dx = std::max({area.left() - point.x(), 0, point.x() - area.right()});
    const int dy = std::max({area.top() - point.y(), 0, point.y() - area.bottom()});
    return std::hypot(static_cast<double>(dx), static_cast<double>(dy));
}

bool Sensible(int extent)
{
    return extent > 0 && extent <= kMaxExtent;
}

// Gives the first (or the second) pane of `splitter` the height `height`; the other pane takes
// what is left. The panes' stretch factors keep the height when the window is laid out.
void SetPaneHeight(QSplitter* splitter, int pane, int height)
{
    QList<int> sizes = splitter->sizes();
    if (sizes.size() < 2)
        return;
    const int total = std::max(sizes[0] + sizes[1], height + 1);
    sizes[pane] = height;
    sizes[1 - pane] = total - height;
    splitter->setSizes(sizes);
}

struct TListSection {
    const char* Section;
    QTreeView* View;
};

std::array<TListSection, 3> ListSections(const TMainWindowUi& ui)
{
    return {{{kListSections[0], ui.ListViewDown},
             {kListSections[1], ui.ListViewRecycle},
             {kListSections[2], ui.ListViewFile}}};
}

}  // namespace

TLayoutStore::TLayoutStore(QMainWindow& window, const TMainWindowUi& ui)
    : QObject(&window), m_window(window), m_ui(ui), m_down(ui.DownSplitter), m_file(ui.FileSplitter)
{
    // A pane that hides (its page left, the window hidden or minimised) keeps its last heights.
    m_down->installEventFilter(this);
    m_file->installEventFilter(this);
}

void TLayoutStore::Load(const std::string& path)
{
    TProfileFile profile;
    (void)profile.Load(path);  // a missing or unreadable file reads as empty: nothing restored
    Read(profile);
}

bool TLayoutStore::Save(const std::string& path, std::string* error)
{
    TProfileFile profile;
    if (!profile.Load(path)) {
        if (error != nullptr)
            *error = "cannot read " + path;
        return false;
    }
    Write(profile);
    // The file also holds the settings, passwords among them.
    return profile.Save(path, TProfileAccess::Private, error);
}

void TLayoutStore::SetBasket(QWidget* basket, std::function<void(bool visible)> setVisible)
{
    m_basket = basket;
    m_setBasketVisible = std::move(setVisible);
}

void TLayoutStore::Read(const TProfileFile& profile)
{
    const char* const section = kLayoutSection;
    QRect rect;
    const int left = profile.ReadInteger(section, "Left", -1);
    if (left >= 0) {
        const int top = profile.ReadInteger(section, "Top", 300);
        const int right = profile.ReadInteger(section, "Right", 300);
        const int bottom = profile.ReadInteger(section, "Bottom", 300);
        const QRect stored(left, top, right - left, bottom - top);
        if (Sensible(stored.width()) && Sensible(stored.height()) && top >= -kMaxExtent &&
            left <= kMaxExtent && top <= kMaxExtent)
            rect = stored;
    }
    if (rect.isNull()) {
        // The designed size (which the contents need), in the middle of the desktop, its top
        // left corner on it.
        rect = QRect(QPoint(0, 0), m_window.size());
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            rect.moveCenter(area.center());
            rect.moveTopLeft(
                QPoint(std::max(rect.left(), area.left()), std::max(rect.top(), area.top())));
        }
        m_window.setGeometry(rect);
    } else {
        m_window.setGeometry(PlaceOnScreens(rect, AvailableAreas()));
    }

    // The state goes after the rectangle: a maximised window keeps it as its normal one.
    switch (profile.ReadInteger(section, "WindowState", kStateNormal)) {
    case kStateMaximised:
        m_window.setWindowState(m_window.windowState() | Qt::WindowMaximized);
        break;
    case kStateMinimised:
        m_window.setWindowState(m_window.windowState() | Qt::WindowMinimized);
        break;
    default: break;
    }

    const int down = profile.ReadInteger(section, "PanelDown.Height", -1);
    if (Sensible(down)) {
        SetPaneHeight(m_ui.DownSplitter, 0, down);
        m_downHeight = down;
    }
    const int comment = profile.ReadInteger(section, "PanelComment.Height", -1);
    if (Sensible(comment)) {
        SetPaneHeight(m_ui.FileSplitter, 1, comment);
        m_commentHeight = comment;
    }

    // The basket: nothing when it was never placed ("Left" -1).
    if (m_basket && profile.ReadInteger(kBasketSection, "Left", -1) >= 0) {
        const QRect bounds(profile.ReadInteger(kBasketSection, "Left", 0),
                           profile.ReadInteger(kBasketSection, "Top", 300),
                           profile.ReadInteger(kBasketSection, "Width", 300),
                           profile.ReadInteger(kBasketSection, "Height", 300));
        if (Sensible(bounds.width()) && Sensible(bounds.height()))
            m_basket->setGeometry(PlaceOnScreens(bounds, AvailableAreas()));
        if (m_setBasketVisible)
            m_setBasketVisible(profile.ReadBool(kBasketSection, "Visible", true));
    }

    for (const TListSection& list : ListSections(m_ui)) {
        const int columns = list.View->header()->count();
        for (int column = 0; column < columns; ++column) {
            const int width = profile.ReadInteger(list.Section, std::to_string(column), -1);
            if (Sensible(width))
                list.View->setColumnWidth(column, width);
        }
    }
}

void TLayoutStore::Write(TProfileFile& profile)
{
    const char* const section = kLayoutSection;
    const QRect rect = m_window.normalGeometry();
    if (rect.isValid()) {
        (void)profile.WriteInteger(section, "Left", rect.x());
        (void)profile.WriteInteger(section, "Top", rect.y());
        (void)profile.WriteInteger(section, "Right", rect.x() + rect.width());
        (void)profile.WriteInteger(section, "Bottom", rect.y() + rect.height());
    }
    const Qt::WindowStates state = m_window.windowState();
    int stored = kStateNormal;
    if (state & Qt::WindowMinimized)
        stored = kStateMinimised;
    else if (state & Qt::WindowMaximized)
        stored = kStateMaximised;
    (void)profile.WriteInteger(section, "WindowState", stored);

    for (const QSplitter* splitter : {m_ui.DownSplitter, m_ui.FileSplitter})
        if (splitter->isVisible())
            TakeHeights(splitter);
    if (!m_downCollapsed) {
        if (m_downHeight)
            (void)profile.WriteInteger(section, "PanelDown.Height", *m_downHeight);
        if (m_commentHeight)
            (void)profile.WriteInteger(section, "PanelComment.Height", *m_commentHeight);
    }

    if (m_basket) {
        const QRect bounds = m_basket->geometry();
        (void)profile.WriteInteger(kBasketSection, "Left", std::max(0, bounds.x()));
        (void)profile.WriteInteger(kBasketSection, "Top", bounds.y());
        (void)profile.WriteInteger(kBasketSection, "Width", bounds.width());
        (void)profile.WriteInteger(kBasketSection, "Height", bounds.height());
        (void)profile.WriteBool(kBasketSection, "Visible", m_basket->isVisible());
        (void)profile.WriteInteger(kBasketSection, "Align", 0);
    }

    for (const TListSection& list : ListSections(m_ui)) {
        const QHeaderView* header = list.View->header();
        for (int column = 0; column < header->count(); ++column) {
            if (header->isSectionHidden(column))
                continue;
            (void)profile.WriteInteger(list.Section, std::to_string(column),
                                       list.View->columnWidth(column));
        }
    }
}

bool TLayoutStore::eventFilter(QObject* watched, QEvent* event)
{
    // Sent after the splitter stopped being visible, with its panes still where they were.
    if (event->type() == QEvent::Hide && (watched == m_down || watched == m_file))
        TakeHeights(static_cast<QSplitter*>(watched));
    return QObject::eventFilter(watched, event);
}

void TLayoutStore::TakeHeights(const QSplitter* splitter)
{
    const QList<int> sizes = splitter->sizes();
    if (sizes.size() < 2)
        return;
    const bool collapsed = sizes[0] <= 0 || sizes[1] <= 0 || splitter->widget(0)->isHidden() ||
                           splitter->widget(1)->isHidden();
    if (splitter == m_down) {
        m_downCollapsed = collapsed;
        if (!collapsed)
            m_downHeight = sizes[0];
    } else if (splitter == m_file && !collapsed) {
        m_commentHeight = sizes[1];
    }
}

QRect PlaceOnScreens(const QRect& rect, const QList<QRect>& areas)
{
    if (areas.isEmpty())
        return rect;
    // Moved (and shrunk where needed) to lie inside `area`.
    const auto fit = [&rect](const QRect& area) {
        const QSize size = rect.size().boundedTo(area.size());
        const int x = std::clamp(rect.x(), area.left(), area.right() + 1 - size.width());
        const int y = std::clamp(rect.y(), area.top(), area.bottom() + 1 - size.height());
        return QRect(QPoint(x, y), size);
    };
    const QRect topEdge(rect.left(), rect.top(), rect.width(),
                        std::min(rect.height(), kGripHeight));
    for (const QRect& area : areas) {
        const QRect common = topEdge.intersected(area);
        if (common.width() >= std::min(kGripWidth, rect.width()) &&
            common.height() >= topEdge.height()) {
            // On this screen; one larger than the screen is made to fit it.
            if (rect.width() > area.width() || rect.height() > area.height())
                return fit(area);
            return rect;
        }
    }
    const QRect* nearest = &areas.front();
    for (const QRect& area : areas)
        if (Distance(rect.center(), area) < Distance(rect.center(), *nearest))
            nearest = &area;
    return fit(*nearest);
}
