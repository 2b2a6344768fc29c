#pragma once

#include <QString>
#include <QWidget>

class QAbstractButton;
class QFileSystemModel;
class QLineEdit;
class QMenu;
class QModelIndex;
class QTreeView;
class TDownRootFilter;

// The folder list of the new-task dialog "下载目录列表": a borderless pop-up window with the
// tree of the download root (Config.MyDownPath) and its folders. The root node itself is shown
// as "我的下载" with its path as tooltip; dot-folders are left out. A folder that is not there
// gives an empty tree.
//
// While it is on screen, selecting a node (mouse or keyboard) writes the folder, with its
// trailing '/', into the dialog's folder box; Enter, a double click, Escape or a click anywhere
// else closes it, and the focus goes back to the folder box. A press on the toggle button
// while it is open only closes it: it is never handed on to the button, whose click would
// open the list again.
//
// The tree's pop-up menu: "新建" (a folder "New Folder", "New Folder(1)", ... under the selected
// node, named in place at once), "删除" (the selected folder to the Trash after a question;
// never the root) and "刷新" (the tree read again from Config.MyDownPath).
class TFormDir : public QWidget {
    Q_OBJECT
public:
    // `folderBox` receives the chosen folders; `toggle` is the button that opens the list.
    TFormDir(QLineEdit* folderBox, QAbstractButton* toggle, QWidget* parent);
    ~TFormDir() override;

    // Shows the list placed at `panel` (see ShowAt), or hides it when it is showing.
    void Toggle(QWidget* panel);
    // Shows the list directly above `panel` (top: the panel's top - the list's height - 2,
    // left: the panel's left - 1, width: the panel's width - 1); below the panel when the
    // screen has no room above it. A changed Config.MyDownPath is read first.
    void ShowAt(QWidget* panel);

    // The tree read again from Config.MyDownPath (the menu's "刷新").
    void Refresh();
    // The menu's "新建": the new folder's path without a trailing '/', empty when none was made.
    QString NewFolder();
    // The menu's "删除"; true when the folder went to the Trash.
    bool DeleteFolder();

    // The download root shown, without a trailing '/' ("/" for the file system's root).
    [[nodiscard]] QString RootPath() const { return m_root; }
    // The tree's node of `folder` (with or without a trailing '/'); invalid when the tree does
    // not show it.
    [[nodiscard]] QModelIndex NodeOf(const QString& folder) const;
    // The folder of a node of the tree, without a trailing '/'.
    [[nodiscard]] QString FolderOf(const QModelIndex& node) const;
    [[nodiscard]] QTreeView* Tree() const { return m_tree; }
    [[nodiscard]] QMenu* TreeMenu() const { return m_menu; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Reroot();
    void SelectionChange();

    QLineEdit* m_folderBox;
    QAbstractButton* m_toggle;
    QTreeView* m_tree = nullptr;
    QMenu* m_menu = nullptr;
    QFileSystemModel* m_model = nullptr;
    TDownRootFilter* m_filter = nullptr;
    QString m_root;
    // Set while the list itself moves the selection: the folder box stays as it is.
    bool m_quiet = false;
};
