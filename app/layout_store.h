#pragma once

#include <functional>

#include <optional>
#include <string>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSplitter>

class QMainWindow;
class TProfileFile;
struct TMainWindowUi;

// The sections of Config.ini that hold the main window's layout, beside the settings' "Program".
inline constexpr const char* kLayoutSection = "QuillMothForm";
inline constexpr const char* kBasketSection = "DropForm";
inline constexpr const char* kListSections[] = {"ListViewDown", "ListViewRecycle", "ListViewFile"};

// The main window's layout in Config.ini: its normal rectangle and state, the heights of the task
// list and of the remark editor, and the column widths of the three lists.
//
// The rectangle is the window's client area in its normal (restored) state, so that saving and
// restoring never drifts by the window manager's frame; a maximised or minimised window keeps
// the rectangle it returns to. "Right" and "Bottom" lie just past the area (Left + width,
// Top + height).
//
// The pane heights are the ones the panes last showed: the window is already hidden when the
// layout is saved at exit, and a pane of a page never shown keeps the height it was given. A
// collapsed task list or detail area (dragged shut, or hidden) writes no heights, so the height
// to come back to survives the collapse.
//
// Only the keys named here are written; the file's other sections and keys stay as they are
// (the settings store rewrites "Program" the same way). GUI thread only.
class TLayoutStore : public QObject {
    Q_OBJECT
public:
    TLayoutStore(QMainWindow& window, const TMainWindowUi& ui);

    // Applies the layout of the file at `path` (a missing file or key leaves the designed
    // geometry; without a rectangle the window keeps its designed size, centred on the primary
    // screen). Call before the window is first shown.
    void Load(const std::string& path);
    // Writes the layout into the file at `path`, keeping everything else in it. False, with a
    // reason in `error` when given, when the file could not be read or written; a file that
    // cannot be read is left alone.
    [[nodiscard]] bool Save(const std::string& path, std::string* error = nullptr);

    // The drop basket whose bounds and visibility go with the layout ("DropForm"), and how it
    // is shown or hidden.
    void SetBasket(QWidget* basket, std::function<void(bool visible)> setVisible);

    // The same on a profile held in memory.
    void Read(const TProfileFile& profile);
    void Write(TProfileFile& profile);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Takes the panes' heights from a splitter that has been laid out.
    void TakeHeights(const QSplitter* splitter);

    QMainWindow& m_window;
    const TMainWindowUi& m_ui;
    // The two split panes, watched for hiding (their own pointers: the filter may see them go
    // after the window's widget record).
    QPointer<QSplitter> m_down;
    QPointer<QSplitter> m_file;
    std::optional<int> m_downHeight;
    bool m_downCollapsed = false;
    std::optional<int> m_commentHeight;
    QPointer<QWidget> m_basket;
    std::function<void(bool)> m_setBasketVisible;
};

// `rect` when enough of its top edge lies on one of the screens' available areas `areas` to be
// grabbed there (shrunk to that area when larger than it); otherwise the rectangle moved (and
// shrunk where it does not fit) into the area nearest to it. Unchanged when there are no areas.
[[nodiscard]] QRect PlaceOnScreens(const QRect& rect, const QList<QRect>& areas);
