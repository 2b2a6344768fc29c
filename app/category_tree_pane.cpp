/*
 * Builds the folder pane: a header row with a label and a close button, and a tree whose program
 * node holds the queue and completed nodes, followed by the folder nodes managed by TFolderNodes.
 * A change of the tree's current item is turned into a view kind and emitted as ViewChosen. Drops
 * on the tree are decided and carried out by the pane's CanDropOn and DropOn hooks, which
 * TDropTree calls.
 */
#include "app/category_tree_pane.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/folder_nodes.h"
#include "controls/status_icons.h"

namespace {

QString U(const char* text)
{
    // Converts a UTF-8 literal, so the non-ASCII labels below keep their characters.
    return QString::fromUtf8(text);
}

// The category tree takes drops through its pane's hooks; Qt's own moving of items is never
// used. A drop that did its work answers "copy", so that a dragging view never removes rows of
// its own afterwards (the hooks remove what went).
class TDropTree : public QTreeWidget {
public:
    TDropTree(TCategoryTreePane& pane, QWidget* parent) : QTreeWidget(parent), m_pane(pane)
    {
        setAcceptDrops(true);
        setDragEnabled(true);
        setDragDropMode(QAbstractItemView::DragDrop);
        setDropIndicatorShown(false);
        setAutoScroll(true);
        setAutoScrollMargin(15);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        // A drag is refused outright unless both hooks are set. Since the base class is not called
        // here, the dragging state is set by hand, and dropEvent clears it.
        if (m_pane.CanDropOn && m_pane.DropOn) {
            setState(DraggingState);
            event->accept();
        } else {
            event->ignore();
        }
    }

    void dragMoveEvent(QDragMoveEvent* event) override
    {
        // Qt's handling scrolls near the edges; the answer is ours.
        QTreeWidget::dragMoveEvent(event);
        QTreeWidgetItem* target = itemAt(event->position().toPoint());
        // Only a drop on an item is accepted, never on blank space. Move is chosen when the source
        // allows it, otherwise copy.
        if (target && m_pane.CanDropOn && m_pane.CanDropOn(event->source(), target)) {
            event->setDropAction(event->possibleActions() & Qt::MoveAction ? Qt::MoveAction
                                                                             : Qt::CopyAction);
            event->accept();
        } else {
            event->ignore();
        }
    }

    void dropEvent(QDropEvent* event) override
    {
        setState(NoState);
        QTreeWidgetItem* target = itemAt(event->position().toPoint());
        // The target is checked again at drop time because the position may differ from the last
        // move event.
        if (!target || !m_pane.CanDropOn || !m_pane.CanDropOn(event->source(), target)) {
            event->ignore();
            return;
        }
        m_pane.DropOn(event->source(), target);
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }

private:
    TCategoryTreePane& m_pane;
};

QTreeWidgetItem* TreeNode(const QString& text, const QIcon& icon)
{
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setIcon(0, icon);
    // Without ItemIsDragEnabled or ItemIsEditable, these nodes cannot start a drag or be renamed
    // in place.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

}  // namespace

TCategoryTreePane::TCategoryTreePane(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PanelFolder"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("FolderHeaderRow"));
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 1, 1, 1);
    headerLayout->setSpacing(0);
    FolderHeader = new QLabel(U(" 文件夹"), header);
    FolderHeader->setObjectName(QStringLiteral("pnlLabel"));
    FolderHeader->setAccessibleName(U("文件夹"));
    ButtonFolderClose = new QToolButton(header);
    ButtonFolderClose->setObjectName(QStringLiteral("ButtonFolderClose"));
    ButtonFolderClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    ButtonFolderClose->setIconSize(QSize(10, 10));
    ButtonFolderClose->setAutoRaise(true);
    ButtonFolderClose->setToolTip(U("关闭"));
    ButtonFolderClose->setAccessibleName(U("关闭文件夹"));
    // Closing the pane belongs to the window layout, which comes later.
    ButtonFolderClose->setEnabled(false);
    headerLayout->addWidget(FolderHeader, 1);
    headerLayout->addWidget(ButtonFolderClose);
    layout->addWidget(header);

    DownTree = new TDropTree(*this, this);
    DownTree->setObjectName(QStringLiteral("DownTree"));
    DownTree->setAccessibleName(U("文件夹"));
    DownTree->setHeaderHidden(true);
    DownTree->setColumnCount(1);
    DownTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DownTree->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(DownTree, 1);

    ProgramNode = TreeNode(QStringLiteral("QuillMoth"), ProgramIcon());
    // The indicator is forced so the program node shows as expandable even before it has children.
    ProgramNode->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    QueueNode = TreeNode(U("下载队列"), QueueIcon());
    CompletedNode = TreeNode(U("已经完成"), CompletedIcon());
    ProgramNode->addChild(QueueNode);
    ProgramNode->addChild(CompletedNode);
    DownTree->addTopLevelItem(ProgramNode);
    ProgramNode->setExpanded(true);
    // The folder nodes are built on the tree after the fixed nodes exist.
    Folders = new TFolderNodes(DownTree);

    connect(DownTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* node) {
        // A null current item, such as when the tree is cleared, emits nothing.
        if (node)
            emit ViewChosen(CurrentView());
    });
}

TViewKind TCategoryTreePane::CurrentView() const
{
    const QTreeWidgetItem* node = DownTree->currentItem();
    // No current item, the program node or the queue node all mean the download list. For example,
    // selecting the program node gives Down.
    if (node == nullptr || node == ProgramNode || node == QueueNode)
        return TViewKind::Down;
    if (node == CompletedNode)
        return TViewKind::Recycle;
    // Every other node, including each folder node, gives the file view.
    return TViewKind::File;
}

QString TCategoryTreePane::CurrentPath() const
{
    return TFolderNodes::PathOf(DownTree->currentItem());
}

void TCategoryTreePane::ShowView(TViewKind view)
{
    // Any view but Recycle selects the queue node, so File cannot be chosen here. When the current
    // item changes, ViewChosen follows through currentItemChanged.
    DownTree->setCurrentItem(view == TViewKind::Recycle ? CompletedNode : QueueNode);
}
