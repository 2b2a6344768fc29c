// The window layout in Config.ini: a saved layout comes back the same in a new window, a
// rectangle off every screen is brought back, a maximised window keeps the rectangle it returns
// to, a collapse keeps the height to return to, and the settings' section survives.
#include "app/layout_store.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>

#include "app/file_list_pane.h"
#include "app/task_list_pane.h"
#include "app/task_lists.h"
#include "app/window_layout.h"
#include "platform/codepage.h"
#include "platform/profile_file.h"
#include "settings/config.h"
#include "tests/qt_support/qt_test.h"
#include "tests/support/temp_dir.h"

namespace {

// A main window as the program builds it, with its layout store.
struct TWindow {
    // The store is built after the UI, so it receives the finished widgets.
    TWindow()
    {
        BuildMainWindowUi(&Window, Ui, Lists);
        Store = new TLayoutStore(Window, Ui);
    }
    // The destructor body runs before any member is destroyed, so the central widget and its list
    // panes are deleted while Lists and Ui are still alive.
    ~TWindow() { delete Window.takeCentralWidget(); }

    void Show()
    {
        // Processing events lets the show and the layout take effect before any test reads sizes
        // or geometry.
        Window.show();
        QCoreApplication::processEvents();
    }
    // Shows the file panel, so that its splitter is laid out, and goes back to the lists.
    void VisitFilePanel()
    {
        // Processing events gives the file panel's splitter real sizes; until it is laid out, its
        // sizes cannot be set or read meaningfully.
        Ui.RightPanels->setCurrentWidget(Ui.PanelFiles);
        QCoreApplication::processEvents();
    }
    // Switches the right side back to the download panel.
    void VisitDownPanel()
    {
        Ui.RightPanels->setCurrentWidget(Ui.PanelDowns);
        QCoreApplication::processEvents();
    }

    // Outlives the window, whose list panes watch its lists.
    TTaskLists Lists{"unused/"};
    // Members are destroyed in reverse order, so Ui and Window go before Lists.
    TMainWindowUi Ui;
    QMainWindow Window;
    TLayoutStore* Store = nullptr;
};

// Gives the first pane of `splitter` `height` pixels of what the two have together.
void SetFirstHeight(QSplitter* splitter, int height)
{
    // The two panes keep their combined height. For example, sizes {300, 200} with height 150
    // become {150, 350}. The splitter needs at least two panes.
    const QList<int> sizes = splitter->sizes();
    splitter->setSizes({height, sizes[0] + sizes[1] - height});
}

QRect ScreenArea()
{
    // The available geometry excludes areas the platform reserves, so it can be smaller than the
    // whole screen.
    return QGuiApplication::primaryScreen()->availableGeometry();
}

class LayoutStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        // Each test gets its own Config.ini in a fresh temporary folder.
        path = m_dir.File("Config.ini");
    }

    [[nodiscard]] std::string Text() const { return ReadFileBytes(path); }

    TTempDir m_dir;
    std::string path;
};

TEST_F(LayoutStoreTest, ASavedLayoutComesBackTheSameInANewWindowAndTheSettingsSurvive)
{
    // The settings store wrote its section first; a section of another window is there too.
    ASSERT_TRUE(
        WriteFileBytes(path, Utf8ToCodePage("[Program]\r\nMaxTasks=7\r\nMyDownPath=/下载/\r\n"
                                            "[DropForm]\r\nVisible=0\r\n")));
    // The file stores exclusive edges: Right = 40 + 700 = 740 and Bottom = 30 + 480 = 510, not
    // QRect::right() = 739.
    const QRect rect(40, 30, 700, 480);
    QList<int> fileSizes;
    {
        TWindow first;
        first.Window.setGeometry(rect);
        first.Show();
        SetFirstHeight(first.Ui.DownSplitter, 150);
        first.VisitFilePanel();
        // This leaves the second pane of the file splitter with 90 pixels of the total.
        SetFirstHeight(first.Ui.FileSplitter, first.Ui.FileSplitter->sizes().value(0) +
                                                  first.Ui.FileSplitter->sizes().value(1) - 90);
        fileSizes = first.Ui.FileSplitter->sizes();
        first.VisitDownPanel();
        first.Ui.ListViewDown->setColumnWidth(0, 77);
        first.Ui.ListViewDown->setColumnWidth(2, 123);
        first.Ui.ListViewRecycle->setColumnWidth(1, 55);
        first.Ui.ListViewFile->setColumnWidth(0, 210);
        // The program hides its window before it saves the layout at exit.
        first.Window.hide();
        std::string why;
        // On failure, `why` carries the reason into the assertion message.
        ASSERT_TRUE(first.Store->Save(path, &why)) << why;
    }

    TProfileFile profile;
    ASSERT_TRUE(profile.Load(path));
    EXPECT_EQ(profile.ReadInteger("QuillMothForm", "Left", -1), 40);
    EXPECT_EQ(profile.ReadInteger("QuillMothForm", "Top", -1), 30);
    EXPECT_EQ(profile.ReadInteger("QuillMothForm", "Right", -1), 740);
    EXPECT_EQ(profile.ReadInteger("QuillMothForm", "Bottom", -1), 510);
    EXPECT_EQ(profile.ReadInteger("QuillMothForm", "WindowState", -1), 0);
    EXPECT_EQ(profile.ReadInteger("QuillMothForm", "PanelDown.Height", -1), 150);
    // PanelComment.Height records the second pane of the file splitter, not the first.
    EXPECT_EQ(profile.ReadInteger("QuillMothForm", "PanelComment.Height", -1), fileSizes[1]);
    EXPECT_EQ(profile.ReadInteger("ListViewDown", "0", -1), 77);
    EXPECT_EQ(profile.ReadInteger("ListViewDown", "2", -1), 123);
    EXPECT_EQ(profile.ReadInteger("ListViewRecycle", "1", -1), 55);
    EXPECT_EQ(profile.ReadInteger("ListViewFile", "0", -1), 210);
    // The Program and DropForm keys written before the save must still be there unchanged.
    EXPECT_EQ(profile.ReadInteger("Program", "MaxTasks", -1), 7);
    EXPECT_EQ(profile.ReadString("Program", "MyDownPath", ""), "/下载/");
    EXPECT_EQ(profile.ReadInteger("DropForm", "Visible", -1), 0);

    TWindow second;
    second.Store->Load(path);
    second.Show();
    // The new window is loaded before it is shown, and it must come back at exactly the saved
    // rectangle.
    EXPECT_EQ(second.Window.geometry(), rect);
    EXPECT_EQ(second.Ui.DownSplitter->sizes().value(0), 150);
    EXPECT_EQ(second.Ui.ListViewDown->columnWidth(0), 77);
    EXPECT_EQ(second.Ui.ListViewDown->columnWidth(2), 123);
    EXPECT_EQ(second.Ui.ListViewRecycle->columnWidth(1), 55);
    EXPECT_EQ(second.Ui.ListViewFile->columnWidth(0), 210);
    second.VisitFilePanel();
    // The file splitter is checked only after the file panel has been visited, since it is laid
    // out only then.
    EXPECT_EQ(second.Ui.FileSplitter->sizes().value(1), fileSizes[1]);

    // The settings store rewrites its own section and keeps the layout.
    Config = TConfig{};
    // Config is a shared global. It is reset here, and again at the end, so other tests start from
    // defaults.
    Config.MaxTasks = 9;
    ASSERT_TRUE(SaveConfig(path));
    ASSERT_TRUE(profile.Load(path));
    EXPECT_EQ(profile.ReadInteger("Program", "MaxTasks", -1), 9);
    // SaveConfig rewrites only the Program section, and the layout keys survive it.
    EXPECT_EQ(profile.ReadInteger("QuillMothForm", "PanelDown.Height", -1), 150);
    EXPECT_EQ(profile.ReadInteger("ListViewDown", "2", -1), 123);
    Config = TConfig{};
}

TEST_F(LayoutStoreTest, TheBasketComesBackWhereItWasOnlyOnceItWasPlaced)
{
    // The saved keys are Left 120 and Height 70, together with Visible 1 because the basket was
    // shown.
    const QRect bounds(120, 140, 64, 70);
    {
        TWindow first;
        QWidget basket;
        basket.setGeometry(bounds);
        basket.show();
        // The callback receives the visibility to restore. On save it is not needed, so it does
        // nothing here.
        first.Store->SetBasket(&basket, [](bool) {});
        ASSERT_TRUE(first.Store->Save(path));
    }
    TProfileFile profile;
    ASSERT_TRUE(profile.Load(path));
    EXPECT_EQ(profile.ReadInteger("DropForm", "Left", -1), 120);
    EXPECT_EQ(profile.ReadInteger("DropForm", "Height", -1), 70);
    EXPECT_EQ(profile.ReadInteger("DropForm", "Visible", -1), 1);

    // Restored with its visibility; a file without the basket's keys leaves it alone.
    for (const bool placed : {true, false}) {
        SCOPED_TRACE(placed);
        if (!placed) {
            // This file has no DropForm section, so loading must leave the basket's geometry alone
            // and never call the callback.
            ASSERT_TRUE(WriteFileBytes(path, "[Program]\r\nMaxTasks=5\r\n"));
        }
        TWindow second;
        QWidget basket;
        basket.setGeometry(10, 10, 40, 40);
        int shown = -1;
        second.Store->SetBasket(&basket, [&shown](bool visible) { shown = visible ? 1 : 0; });
        second.Store->Load(path);
        EXPECT_EQ(basket.geometry(), placed ? bounds : QRect(10, 10, 40, 40));
        // A value of -1 means the visibility callback was never called.
        EXPECT_EQ(shown, placed ? 1 : -1);
    }
}

TEST_F(LayoutStoreTest, AMaximisedWindowKeepsTheRectangleItReturnsTo)
{
    const QRect rect(50, 40, 660, 450);
    {
        TWindow first;
        first.Window.setGeometry(rect);
        first.Show();
        first.Window.showMaximized();
        QCoreApplication::processEvents();
        ASSERT_TRUE(first.Window.isMaximized());
        ASSERT_TRUE(first.Store->Save(path));
    }
    TProfileFile profile;
    ASSERT_TRUE(profile.Load(path));
    // WindowState is 2 for maximised, against 0 in the normal case. Left 50 and Right 50 + 660 =
    // 710 show that the normal rectangle is saved, not the maximised one.
    EXPECT_EQ(profile.ReadInteger("QuillMothForm", "WindowState", -1), 2);
    EXPECT_EQ(profile.ReadInteger("QuillMothForm", "Left", -1), 50);
    EXPECT_EQ(profile.ReadInteger("QuillMothForm", "Right", -1), 710);

    TWindow second;
    second.Store->Load(path);
    second.Show();
    EXPECT_TRUE(second.Window.isMaximized());
    // The maximised window still knows the rectangle it returns to.
    EXPECT_EQ(second.Window.normalGeometry(), rect);
    second.Window.showNormal();
    QCoreApplication::processEvents();
    EXPECT_EQ(second.Window.geometry(), rect);
}

TEST_F(LayoutStoreTest, RectanglesComeBackOnScreenAndMissingKeysLeaveTheDesignedWindow)
{
    const QRect area = ScreenArea();
    struct TCase {
        const char* Name;
        std::string Keys;  // the section's lines
        bool Centred;      // the designed size in the middle of the screen
        QRect Expected;    // else this rectangle
    };
    // Left -1 counts as no rectangle. Left 10 with Right 10 gives zero width, an empty rectangle.
    // Both fall back to the designed window. The far rectangle keeps its 600 x 450 size and moves
    // so that its right and bottom edges meet the screen area's edges.
    const TCase cases[] = {
        {"no rectangle", "WindowState=0\r\n", true, {}},
        {"Left -1", "Left=-1\r\nTop=10\r\nRight=500\r\nBottom=400\r\n", true, {}},
        {"empty rectangle", "Left=10\r\nTop=10\r\nRight=10\r\nBottom=400\r\n", true, {}},
        {"far to the right and below", "Left=5000\r\nTop=4000\r\nRight=5600\r\nBottom=4450\r\n",
         false, QRect(area.right() + 1 - 600, area.bottom() + 1 - 450, 600, 450)},
        {"larger than the screen", "Left=0\r\nTop=0\r\nRight=3000\r\nBottom=2000\r\n", false, area},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WriteFileBytes(path, "[QuillMothForm]\r\n" + c.Keys));
        // A window that loads nothing supplies the designed size for the centred cases.
        TWindow designed;
        TWindow window;
        window.Store->Load(path);
        window.Show();
        // The platform may move the window by its frame's width to keep the frame on screen.
        QRect expected = c.Expected;
        if (c.Centred) {
            expected = QRect(QPoint(0, 0), designed.Window.size());
            expected.moveCenter(area.center());
            // A designed window larger than the area would centre with its top-left off screen, so
            // that corner is clamped to the area's top-left.
            expected.moveTopLeft(QPoint(std::max(expected.left(), area.left()),
                                        std::max(expected.top(), area.top())));
        }
        const QRect shown = window.Window.geometry();
        EXPECT_EQ(shown.size(), expected.size());
        // A shift of up to 4 pixels is allowed for the frame adjustment mentioned above.
        EXPECT_LE((shown.topLeft() - expected.topLeft()).manhattanLength(), 4)
            << shown.x() << "," << shown.y() << " " << expected.x() << "," << expected.y();
    }
}

TEST(PlaceOnScreens, KeepsAGrabbableRectangleAndMovesAnotherOntoTheNearestScreen)
{
    const QRect left(0, 0, 1920, 1050);
    const QRect right(1920, 0, 1280, 1000);
    struct TCase {
        const char* Name;
        QRect Rect;
        QRect Expected;
    };
    // A rectangle with its top edge on some screen stays where it is. Otherwise it moves onto the
    // nearest screen: 4000 becomes 1920 + 1280 - 600 = 2600, 3000 becomes 1050 - 400 = 650, and
    // the title edge at -30 moves to 0. A rectangle larger than its screen becomes that screen's
    // rectangle.
    const TCase cases[] = {
        {"inside", {100, 100, 600, 400}, {100, 100, 600, 400}},
        {"on the second screen", {2000, 50, 600, 400}, {2000, 50, 600, 400}},
        {"hanging off the bottom, top edge on screen", {100, 900, 600, 400}, {100, 900, 600, 400}},
        {"across both screens", {1700, 100, 600, 400}, {1700, 100, 600, 400}},
        {"title edge above the screen", {100, -30, 600, 400}, {100, 0, 600, 400}},
        {"only a sliver on the right", {1900, 100, 600, 400}, {1900, 100, 600, 400}},
        {"beyond the second screen", {4000, 300, 600, 400}, {2600, 300, 600, 400}},
        {"below the first screen", {300, 3000, 600, 400}, {300, 650, 600, 400}},
        {"larger than the nearest screen", {3500, 0, 1500, 1200}, {1920, 0, 1280, 1000}},
        {"larger than the screen it is on", {10, 10, 3000, 2000}, {0, 0, 1920, 1050}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(PlaceOnScreens(c.Rect, {left, right}), c.Expected);
    }
    // With no screens at all, the rectangle comes back unchanged.
    EXPECT_EQ(PlaceOnScreens({5000, 5000, 10, 10}, {}), QRect(5000, 5000, 10, 10));
}

TEST_F(LayoutStoreTest, ACollapsedPaneKeepsTheHeightToReturnTo)
{
    // The file sets both heights, so each collapse can be checked against 150 and 80.
    ASSERT_TRUE(WriteFileBytes(path, "[QuillMothForm]\r\nPanelDown.Height=150\r\n"
                                     "PanelComment.Height=80\r\n"));
    struct TCase {
        const char* Name;
        std::function<void(TWindow&)> Collapse;
    };
    const TCase cases[] = {
        {"detail area dragged shut",
         [](TWindow& w) {
             const QList<int> sizes = w.Ui.DownSplitter->sizes();
             w.Ui.DownSplitter->setSizes({sizes[0] + sizes[1], 0});
         }},
        {"task list dragged shut",
         [](TWindow& w) {
             const QList<int> sizes = w.Ui.DownSplitter->sizes();
             w.Ui.DownSplitter->setSizes({0, sizes[0] + sizes[1]});
         }},
        {"detail area hidden", [](TWindow& w) { w.Ui.ScrollBox->hide(); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TWindow window;
        window.Store->Load(path);
        window.Show();
        ASSERT_EQ(window.Ui.DownSplitter->sizes().value(0), 150);
        c.Collapse(window);
        QCoreApplication::processEvents();
        window.Window.hide();
        ASSERT_TRUE(window.Store->Save(path));
        TProfileFile profile;
        ASSERT_TRUE(profile.Load(path));
        // A collapsed or hidden pane saves the height it had before collapsing, 150, not 0.
        EXPECT_EQ(profile.ReadInteger("QuillMothForm", "PanelDown.Height", -1), 150);
        EXPECT_EQ(profile.ReadInteger("QuillMothForm", "PanelComment.Height", -1), 80);
    }

    // Opened again, the list takes its height back; a height moved while shown is kept.
    TWindow window;
    window.Store->Load(path);
    window.Show();
    EXPECT_EQ(window.Ui.DownSplitter->sizes().value(0), 150);
    // Moved while shown, the new height 170 replaces 150 on save.
    SetFirstHeight(window.Ui.DownSplitter, 170);
    window.Window.hide();
    ASSERT_TRUE(window.Store->Save(path));
    TProfileFile profile;
    ASSERT_TRUE(profile.Load(path));
    EXPECT_EQ(profile.ReadInteger("QuillMothForm", "PanelDown.Height", -1), 170);
    // The file panel was never laid out, so its saved height stays at 80 from the file.
    EXPECT_EQ(profile.ReadInteger("QuillMothForm", "PanelComment.Height", -1), 80)
        << "the file panel was never shown";
}

TEST_F(LayoutStoreTest, AFileThatCannotBeReadIsLeftAlone)
{
    // A folder at the target path cannot be written as a file. Save must fail with a reason and
    // leave the folder in place.
    const std::string folder = m_dir.File("a folder");
    std::filesystem::create_directories(folder);
    TWindow window;
    std::string why;
    EXPECT_FALSE(window.Store->Save(folder, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

}  // namespace
