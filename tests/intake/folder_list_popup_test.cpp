#include "intake/folder_list_popup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTreeView>

#include "intake/add_form.h"
#include "settings/config.h"
#include "tests/qt_support/qt_test.h"
#include "tests/qt_support/scripted_prompter.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const char* const kChinese = "下载";
const char* const kOutsideGbk = "Ünïcødé 😀";

// The new-task dialog on a fresh record, with a download root of its own holding a few folders
// (one of them a dot-folder) and a data folder, not made yet, for the Trash.
class FolderListPopupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Config = TConfig{};
        Config.MyDownPath = Root();
        Config.DefaultPath = Root();
        for (const char* name : {"a", kChinese, kOutsideGbk, ".hidden"})
            fs::create_directories(Root() + name);
        setenv("XDG_DATA_HOME", m_dir.File("data").c_str(), 1);
        QGuiApplication::clipboard()->clear();
        InitTask(m_task);
    }
    void TearDown() override
    {
        form.hide();
        unsetenv("XDG_DATA_HOME");
        Config = TConfig{};
    }

    std::string Root() const { return m_dir.File("My Downloads") + "/"; }
    static QString Q(const std::string& text) { return QString::fromStdString(text); }

    template <typename TWidget>
    TWidget* Get(const char* name)
    {
        auto* widget = form.findChild<TWidget*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QLineEdit* FolderBox() { return Get<QLineEdit>("EditPath"); }
    QPushButton* ButtonDir() { return Get<QPushButton>("ButtonDir"); }
    TFormDir* Popup() { return form.findChild<TFormDir*>(); }

    void OpenAndShow()
    {
        form.Open(m_task);
        form.ShowNonModal();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    // Clicks ButtonDir as the window system delivers a click: through the dialog's window, so
    // that an open pop-up sees the press first.
    void ClickButtonDirThroughTheWindow()
    {
        const QPoint at = ButtonDir()->mapTo(&form, ButtonDir()->rect().center());
        QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, at);
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }
    // The names under the root node once its folders are read.
    QStringList RootFolders(TFormDir* popup, int count)
    {
        const QPersistentModelIndex root = popup->NodeOf(Q(Root()));
        QAbstractItemModel* model = popup->Tree()->model();
        EXPECT_TRUE(PumpUntil([&] { return model->rowCount(root) >= count; }, 10));
        QStringList names;
        for (int row = 0; row < model->rowCount(root); ++row)
            names << model->index(row, 0, root).data().toString();
        names.sort();
        return names;
    }
    QAction* MenuAction(TFormDir* popup, const QString& text)
    {
        for (QAction* action : popup->TreeMenu()->actions()) {
            if (action->text() == text) {
                emit popup->TreeMenu()->aboutToShow();  // the states of the entries
                return action;
            }
        }
        ADD_FAILURE() << text.toStdString();
        return nullptr;
    }

    QApplication& m_app = TestApp();  // before any widget
    TTempDir m_dir;
    TScriptedPrompter prompter;
    TFormAdd form;
    TTaskInfo m_task;
};

TEST_F(FolderListPopupTest, TheButtonTogglesTheListAndSelectedFoldersGoToTheFolderBox)
{
    OpenAndShow();
    EXPECT_TRUE(ButtonDir()->isEnabled());
    EXPECT_EQ(ButtonDir()->toolTip(), QStringLiteral("下载目录列表"));
    // Low on the screen, so the list has room above the folder panel.
    const QRect area = form.screen()->availableGeometry();
    form.move(area.left() + 20, area.bottom() - form.frameGeometry().height());
    QCoreApplication::processEvents();

    QTest::mouseClick(ButtonDir(), Qt::LeftButton);
    TFormDir* popup = Popup();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(popup->isVisible());
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::Popup));
    EXPECT_EQ(popup->accessibleName(), QStringLiteral("下载目录列表"));
    EXPECT_FALSE(popup->Tree()->accessibleName().isEmpty());

    // Directly above the folder panel.
    auto* panel = Get<QWidget>("PanelPath");
    const QPoint panelTop = panel->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(popup->geometry(), QRect(panelTop.x() - 1, panelTop.y() - popup->height() - 2,
                                       panel->width() - 1, popup->height()));

    // The root node is the download root itself; its folders without the dot-folder.
    // Persistent: the tree sorts its nodes as folders are read.
    const QPersistentModelIndex root = popup->NodeOf(Q(Root()));
    ASSERT_TRUE(root.isValid());
    EXPECT_EQ(root.data().toString(), QStringLiteral("我的下载"));
    EXPECT_EQ(root.data(Qt::ToolTipRole).toString(), Q(Root()));
    EXPECT_EQ(root.parent(), popup->Tree()->rootIndex()) << "the root is the top node";
    EXPECT_EQ(RootFolders(popup, 3),
              (QStringList{QStringLiteral("a"), Q(kOutsideGbk), Q(kChinese)}));

    // A click on a node, and the arrow keys, write its folder into the box.
    for (const char* name : {kChinese, kOutsideGbk}) {
        SCOPED_TRACE(name);
        const QModelIndex node = popup->NodeOf(Q(Root() + name));
        ASSERT_TRUE(node.isValid());
        popup->Tree()->scrollTo(node);
        const QRect rect = popup->Tree()->visualRect(node);
        QTest::mouseClick(popup->Tree()->viewport(), Qt::LeftButton, {}, rect.center());
        EXPECT_EQ(FolderBox()->text(), Q(Root() + name + "/"));
    }
    popup->Tree()->setCurrentIndex(root);
    EXPECT_EQ(FolderBox()->text(), Q(Root()));
    QTest::keyClick(popup->Tree(), Qt::Key_Down);
    const QString first = popup->FolderOf(popup->Tree()->currentIndex());
    EXPECT_EQ(popup->FolderOf(root), QFileInfo(first).path()) << "a folder of the root";
    EXPECT_EQ(FolderBox()->text(), first + QLatin1Char('/'));

    // Enter closes it; the focus is back in the folder box.
    QTest::keyClick(popup->Tree(), Qt::Key_Return);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(form.focusWidget(), FolderBox());

    // Opened again, it starts on the box's folder; the next click on the button closes it (the
    // press that closes the list is not handed on to the button), and the one after opens it.
    FolderBox()->setText(Q(Root() + kChinese + "/"));
    ClickButtonDirThroughTheWindow();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->Tree()->currentIndex(), popup->NodeOf(Q(Root() + kChinese)));
    ClickButtonDirThroughTheWindow();
    EXPECT_FALSE(popup->isVisible());
    ClickButtonDirThroughTheWindow();
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(Popup(), popup) << "made once and kept";
    // A click elsewhere in the dialog closes it too.
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(PumpUntil([&] { return !popup->isVisible(); }, 10));
    EXPECT_EQ(FolderBox()->text(), Q(Root() + kChinese + "/"));
}

TEST_F(FolderListPopupTest, NewFolderDeleteAndRefreshFromTheMenu)
{
    OpenAndShow();
    QTest::mouseClick(ButtonDir(), Qt::LeftButton);
    TFormDir* popup = Popup();
    ASSERT_NE(popup, nullptr);
    QStringList texts;
    for (QAction* action : popup->TreeMenu()->actions())
        texts << action->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("新建"), QStringLiteral("删除"),
                                  QStringLiteral("刷新")}));
    (void)RootFolders(popup, 3);
    const QPersistentModelIndex root = popup->NodeOf(Q(Root()));

    // "新建" twice on the root: numbered names; each is named in place at once.
    for (const char* name : {"New Folder", "New Folder(1)"}) {
        popup->Tree()->setCurrentIndex(root);
        MenuAction(popup, QStringLiteral("新建"))->trigger();
        EXPECT_TRUE(fs::is_directory(Root() + name)) << name;
        EXPECT_EQ(popup->FolderOf(popup->Tree()->currentIndex()), Q(Root() + name));
        EXPECT_NE(popup->Tree()->indexWidget(popup->Tree()->currentIndex()), nullptr)
            << "named in place";
        EXPECT_EQ(FolderBox()->text(), Q(Root() + name + "/"));
    }
    // The open name box renames the folder.
    QLineEdit* editor = nullptr;
    for (QLineEdit* box : popup->Tree()->viewport()->findChildren<QLineEdit*>()) {
        if (box->isVisible())
            editor = box;
    }
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("改名"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(PumpUntil([&] { return fs::is_directory(Root() + "改名"); }, 10));
    EXPECT_FALSE(fs::exists(Root() + "New Folder(1)"));
    EXPECT_TRUE(popup->isVisible()) << "Enter in the name box does not close the list";

    // "删除": never the root; a folder after the question, to the Trash (its data folder made).
    popup->Tree()->setCurrentIndex(root);
    EXPECT_FALSE(MenuAction(popup, QStringLiteral("删除"))->isEnabled());
    EXPECT_FALSE(popup->DeleteFolder());
    EXPECT_TRUE(prompter.Asked.empty());
    const std::string doomed = Root() + "New Folder";
    for (const TPromptAnswer answer : {TPromptAnswer::No, TPromptAnswer::Yes}) {
        popup->Tree()->setCurrentIndex(popup->NodeOf(Q(doomed)));
        prompter.Answers = {answer};
        QAction* remove = MenuAction(popup, QStringLiteral("删除"));
        ASSERT_TRUE(remove->isEnabled());
        remove->trigger();
        ASSERT_FALSE(prompter.Asked.empty());
        EXPECT_EQ(prompter.Asked.back().Text,
                  QStringLiteral("确实要删除文件夹吗？\r\r") + Q(doomed));
        EXPECT_EQ(prompter.Asked.back().Buttons, TPromptButtons::YesNo);
        EXPECT_EQ(fs::exists(doomed), answer == TPromptAnswer::No);
    }
    EXPECT_TRUE(fs::is_directory(m_dir.File("data/Trash/files/New Folder")));
    EXPECT_TRUE(PumpUntil([&] { return !popup->NodeOf(Q(doomed)).isValid(); }, 10));

    // "刷新" reads Config.MyDownPath again: a missing folder gives an empty tree, without a
    // root to make folders in; once it exists it is the root.
    const std::string other = m_dir.File("Other") + "/";
    Config.MyDownPath = other;
    ClickButtonDirThroughTheWindow();
    ASSERT_TRUE(popup->isVisible());
    MenuAction(popup, QStringLiteral("刷新"))->trigger();
    EXPECT_EQ(popup->Tree()->model()->rowCount(popup->Tree()->rootIndex()), 0);
    EXPECT_FALSE(popup->NodeOf(Q(other)).isValid());
    EXPECT_TRUE(popup->NewFolder().isEmpty());
    EXPECT_FALSE(MenuAction(popup, QStringLiteral("新建"))->isEnabled());
    fs::create_directories(other + "x");
    MenuAction(popup, QStringLiteral("刷新"))->trigger();
    const QPersistentModelIndex otherRoot = popup->NodeOf(Q(other));
    ASSERT_TRUE(otherRoot.isValid());
    EXPECT_EQ(otherRoot.data().toString(), QStringLiteral("我的下载"));
    EXPECT_EQ(popup->RootPath(), Q(m_dir.File("Other")));
    EXPECT_TRUE(PumpUntil([&] { return popup->Tree()->model()->rowCount(otherRoot) == 1; }, 10));
}

TEST_F(FolderListPopupTest, TheListGoesBelowThePanelWhenTheScreenHasNoRoomAbove)
{
    QWidget panel;
    QLineEdit box(&panel);
    const QRect area = panel.screen()->availableGeometry();
    panel.setGeometry(area.left() + 40, area.top() + 10, 300, 40);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    TFormDir popup(&box, nullptr, &panel);
    popup.ShowAt(&panel);
    ASSERT_TRUE(popup.isVisible());
    const QPoint panelTop = panel.mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(popup.geometry(),
              QRect(panelTop.x() - 1, panelTop.y() + 40 + 2, 299, popup.height()));
    popup.hide();
}

}  // namespace
