/*
 * Tests for the add-all dialog, which takes a list whose first element is the page the links came
 * from, followed by pairs of link and link text. A TAddAllForm is opened on such a list and shown.
 * TDialogDriver then finds its controls by object name and works them with simulated keys,
 * input-method commits and mouse clicks. The checks read back the view's model: names, row
 * numbers, texts, resolved links and check states. The RunAddAllForm tests arm WhenShown before
 * calling the blocking run, so their actions fire inside the dialog's modal loop.
 * TMainWindowRecord supplies hooks that log how the main window's visibility is changed.
 */
#include "intake/add_all_form.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "tests/qt_support/qt_test.h"

namespace {

// Decodes the literal as UTF-8, so names such as "한글" in this source reach Qt as the intended
// Unicode text.
QString Q(const char* text)
{
    return QString::fromUtf8(text);
}

// Keeps the given order, which matters because element positions decide which strings are the
// page, the links and the texts.
QStringList List(std::initializer_list<const char*> items)
{
    QStringList list;
    for (const char* item : items)
        list << Q(item);
    return list;
}

// A page with links of several types, a duplicate and names outside GBK.
QStringList PageLinks()
{
    // Per the expectations below, relative links resolve against the page's directory. The
    // upper-case duplicate of a.tar.gz is listed once, "sub/" shows as index.html, and the
    // percent-encoded link shows decoded.
    return List({
        "http://site/dir/page.html",
        "a.tar.gz",
        "archive",
        "b.htm",
        "page",
        "HTTP://SITE/dir/a.tar.gz",
        "the archive again",
        "sub/",
        "a folder",
        "http://other/%ED%95%9C%EA%B8%80.zip",
        "한글",
        "c.zip",
        "c",
        "x.jpeg",
        "picture",
    });
}

// Records a non-fatal failure naming the widget when it is absent, and still returns the pointer,
// null included.
template <typename TWidget>
TWidget* Find(QWidget* parent, const char* name)
{
    auto* widget = parent->findChild<TWidget*>(QLatin1String(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Drives a dialog as a user does: typing in the filter box, choosing from its list, clicking
// rows and buttons.
class TDialogDriver {
public:
    explicit TDialogDriver(TAddAllForm* form) : m_form(form) {}

    // Each accessor looks its widget up again on every call instead of keeping a pointer.
    QTreeView* View() { return Find<QTreeView>(m_form, "UrlListView"); }
    QComboBox* Filter() { return Find<QComboBox>(m_form, "FilterComboBox"); }
    QPushButton* Button(const char* name) { return Find<QPushButton>(m_form, name); }

    // Reads the display text of every row the view's model currently has, so the result reflects
    // the active filter rather than the whole page.
    std::vector<std::string> Column(int column)
    {
        std::vector<std::string> out;
        QAbstractItemModel* model = View()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            out.push_back(model->index(row, column).data().toString().toStdString());
        return out;
    }
    std::vector<std::string> Names() { return Column(0); }
    // Only Qt::Checked counts as ticked; any other check state reads as false.
    std::vector<bool> Ticks()
    {
        std::vector<bool> out;
        QAbstractItemModel* model = View()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            out.push_back(model->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked);
        return out;
    }

    // Select-all followed by Backspace clears the earlier text first, so each call replaces the
    // filter. The closing Return applies it.
    void TypeFilter(const QString& text)
    {
        QLineEdit* edit = Filter()->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        // Letters arrive as keys, other characters as an input method commits them.
        for (const QChar c : text) {
            // Only ASCII characters fit keyClick's char overload; others such as 한 have no key, so
            // they are committed the way an input method would deliver them.
            if (c.unicode() < 0x80) {
                QTest::keyClick(edit, static_cast<char>(c.unicode()));
            } else {
                QInputMethodEvent commit;
                commit.setCommitString(QString(c));
                QApplication::sendEvent(edit, &commit);
            }
        }
        QTest::keyClick(edit, Qt::Key_Return);
    }
    // Opens the filter list, moves to entry `index` and takes it with Enter.
    void ChooseEntry(int index)
    {
        // The popup is opened first so its list view exists, and Return on the current item
        // selects it as a user's Enter would.
        Filter()->showPopup();
        QAbstractItemView* list = Filter()->view();
        list->setCurrentIndex(list->model()->index(index, 0));
        QTest::keyClick(list, Qt::Key_Return);
    }
    void ClickRow(int row, int column)
    {
        // visualRect is in viewport coordinates, so the click goes to the viewport at the cell's
        // centre, away from the check indicator.
        const QRect rect = View()->visualRect(View()->model()->index(row, column));
        QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, rect.center());
    }
    void ClickCheckBox(int row)
    {
        QTreeView* view = View();
        const QModelIndex index = view->model()->index(row, 0);
        // Builds a style option like the one used to paint the row, so the style reports where it
        // draws the check indicator. Clicking that exact spot tests that a click on the box
        // toggles the row only once. The ASSERT inside returns from this helper only.
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.rect = view->visualRect(index);
        option.features = QStyleOptionViewItem::HasCheckIndicator |
                          QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasDisplay;
        option.decorationSize = view->iconSize();
        option.text = index.data().toString();
        const QRect box =
            view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
        ASSERT_TRUE(box.isValid());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box.center());
    }
    void Click(const char* button) { QTest::mouseClick(Button(button), Qt::LeftButton); }

private:
    TAddAllForm* m_form;
};

// TestApp must run before any widget is created. The form is exposed before the driver is built so
// that mouse clicks land on laid-out widgets.
class AddAllFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        form = std::make_unique<TAddAllForm>();
        ASSERT_TRUE(form->Open(PageLinks()));
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        driver = std::make_unique<TDialogDriver>(form.get());
    }

    std::unique_ptr<TAddAllForm> form;
    std::unique_ptr<TDialogDriver> driver;
};

// The rows of the unfiltered page in page order: the page entry itself and the duplicate are
// absent.
const std::vector<std::string> kAllNames{"a.tar.gz", "b.htm", "index.html",
                                         "한글.zip", "c.zip", "x.jpeg"};

TEST_F(AddAllFormTest, ListsEveryLinkOnceNumberedWithItsTexts)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("多任务添加"));
    QTreeView* view = driver->View();
    QAbstractItemModel* model = view->model();
    const char* const headers[] = {"文件名", "#", "注 释", "链 接"};
    const int widths[] = {120, 30, 200, 500};
    for (int column = 0; column < 4; ++column) {
        EXPECT_EQ(model->headerData(column, Qt::Horizontal).toString(), Q(headers[column]));
        EXPECT_EQ(view->header()->sectionSize(column), widths[column]);
    }
    EXPECT_EQ(driver->Names(), kAllNames);
    // The number column counts listed rows from 1.
    EXPECT_EQ(driver->Column(1), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(driver->Column(2),
              (std::vector<std::string>{"archive", "page", "a folder", "한글", "c", "picture"}));
    EXPECT_EQ(driver->Column(3),
              (std::vector<std::string>{"http://site/dir/a.tar.gz", "http://site/dir/b.htm",
                                        "http://site/dir/sub/", "http://other/한글.zip",
                                        "http://site/dir/c.zip", "http://site/dir/x.jpeg"}));
    // Rows start unticked, and the filter box shows its placeholder text rather than an entry.
    EXPECT_EQ(driver->Ticks(), std::vector<bool>(6, false));
    EXPECT_EQ(driver->Filter()->currentText(), QStringLiteral("输入或选择过滤条件"));
    QStringList entries;
    for (int i = 0; i < driver->Filter()->count(); ++i)
        entries << driver->Filter()->itemText(i);
    // The filter entries equal HarvestFilters(), so the indexes passed to ChooseEntry refer to
    // that list.
    EXPECT_EQ(entries, HarvestFilters());
    EXPECT_EQ(Find<QLabel>(form.get(), "HintLabel")->text(),
              QStringLiteral("单击下面的链接进行选择："));
    const struct {
        const char* name;
        const char* text;
    } buttons[] = {{"SelectAllButton", "全 选"},   {"SelectReverseButton", "反 选"},
                   {"ClearSelectButton", "清 除"}, {"DefaultPathButton", "默认保存目录..."},
                   {"OkButton", "确 定"},          {"CancelButton", "取 消"}};
    for (const auto& b : buttons)
        EXPECT_EQ(driver->Button(b.name)->text(), Q(b.text)) << b.name;
}

TEST_F(AddAllFormTest, FiltersThroughTheControlsChangeTheListedRows)
{
    const struct {
        // The cases run in order on one dialog, each filter replacing the last. Entry 6 lists
        // nothing; entry 0, empty text and "(All)" list everything. Typed patterns are wildcards:
        // "[ab]" is a character class, ";" separates patterns, and matching ignores case ("*.ZIP"
        // finds c.zip).
        const char* typed;  // typed and Enter; nullptr: the entry below is chosen from the list
        int entry;
        std::vector<std::string> names;
    } cases[] = {
        {nullptr, 2, {"a.tar.gz", "한글.zip", "c.zip"}},
        {nullptr, 1, {"b.htm", "index.html"}},
        {nullptr, 3, {"x.jpeg"}},
        {nullptr, 6, {}},
        {nullptr, 0, kAllNames},
        {"[ab]*", 0, {"a.tar.gz", "b.htm"}},
        {"*.zip", 0, {"한글.zip", "c.zip"}},
        {"한*", 0, {"한글.zip"}},
        {"*.ZIP;*.htm", 0, {"b.htm", "한글.zip", "c.zip"}},
        {"", 0, kAllNames},
        {"(All)", 0, kAllNames},
    };
    for (const auto& c : cases) {
        if (c.typed != nullptr)
            driver->TypeFilter(Q(c.typed));
        else
            driver->ChooseEntry(c.entry);
        const std::string how =
            c.typed ? std::string("typed ") + c.typed : "entry " + std::to_string(c.entry);
        EXPECT_EQ(driver->Names(), c.names) << how;
        std::vector<std::string> numbers;
        // After every filter the row numbers restart at 1 for the rows now listed.
        for (size_t i = 1; i <= c.names.size(); ++i)
            numbers.push_back(std::to_string(i));
        EXPECT_EQ(driver->Column(1), numbers) << how;
        EXPECT_TRUE(form->isVisible()) << how;  // Enter filtered, it did not close the dialog
    }
}

TEST_F(AddAllFormTest, Entry2ListsATarGzAndNotBHtm)
{
    form->Open(List({"http://site/", "a.tar.gz", "archive", "b.htm", "page"}));
    driver->ChooseEntry(2);
    EXPECT_EQ(driver->Names(), std::vector<std::string>{"a.tar.gz"});
}

TEST_F(AddAllFormTest, TickButtonsAndRowClicks)
{
    driver->Click("SelectAllButton");
    EXPECT_EQ(driver->Ticks(), std::vector<bool>(6, true));
    driver->Click("ClearSelectButton");
    EXPECT_EQ(driver->Ticks(), std::vector<bool>(6, false));

    // A press anywhere on a row toggles it; on the check box it toggles once, not twice.
    driver->ClickRow(1, 3);
    driver->ClickRow(3, 0);
    driver->ClickCheckBox(4);
    EXPECT_EQ(driver->Ticks(), (std::vector<bool>{false, true, false, true, true, false}));
    driver->ClickRow(1, 2);
    driver->ClickCheckBox(4);
    EXPECT_EQ(driver->Ticks(), (std::vector<bool>{false, false, false, true, false, false}));

    // Reverse flips every listed row: {F,F,F,T,F,F} becomes {T,T,T,F,T,T}.
    driver->Click("SelectReverseButton");
    EXPECT_EQ(driver->Ticks(), (std::vector<bool>{true, true, true, false, true, true}));

    // Space on the current row.
    driver->View()->setFocus();
    // The current index sits in the comment column, showing that Space toggles the current row
    // whatever column holds the focus.
    driver->View()->setCurrentIndex(driver->View()->model()->index(0, 2));
    QTest::keyClick(driver->View(), Qt::Key_Space);
    EXPECT_EQ(driver->Ticks(), (std::vector<bool>{false, true, true, false, true, true}));

    // A new filter rebuilds the rows: the ticks are gone, and the buttons work on what is listed.
    driver->TypeFilter(QStringLiteral("*.zip *.gz"));
    EXPECT_EQ(driver->Ticks(), std::vector<bool>(3, false));
    driver->Click("SelectAllButton");
    driver->ChooseEntry(0);
    EXPECT_EQ(driver->Ticks(), std::vector<bool>(6, false));
}

TEST_F(AddAllFormTest, DefaultPathButtonTriggersTheMainWindowsAction)
{
    // Without an action the button stays disabled.
    EXPECT_FALSE(driver->Button("DefaultPathButton")->isEnabled());

    QAction action(QStringLiteral("默认保存目录..."));
    int triggered = 0;
    QObject::connect(&action, &QAction::triggered, [&] { ++triggered; });
    // Built with an action, the button takes the action's text, triggers it once per click and
    // follows its enabled state.
    TAddAllForm bound(nullptr, &action);
    bound.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bound));
    QPushButton* button = Find<QPushButton>(&bound, "DefaultPathButton");
    EXPECT_EQ(button->text(), QStringLiteral("默认保存目录..."));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(triggered, 1);
    action.setEnabled(false);
    EXPECT_FALSE(button->isEnabled());
}

TEST_F(AddAllFormTest, EveryControlHasAnAccessibleName)
{
    std::vector<QWidget*> controls;
    // Gathers every button, combo box, line edit, item view and label; at least ten are expected.
    for (QWidget* widget : form->findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
            qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractItemView*>(widget) ||
            qobject_cast<QLabel*>(widget))
            controls.push_back(widget);
    }
    EXPECT_GE(controls.size(), 10u);
    for (QWidget* widget : controls) {
        // Widgets whose window is not the form are skipped.
        if (widget->window() != form.get())
            continue;  // the filter list's pop-up belongs to the combo box
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty())
            << widget->metaObject()->className() << " " << widget->objectName().toStdString();
    }
    // The form's accessible name is its title, and OK's name drops the space shown in "确 定".
    EXPECT_EQ(QAccessible::queryAccessibleInterface(form.get())->text(QAccessible::Name),
              QStringLiteral("多任务添加"));
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(driver->Button("OkButton"))->text(QAccessible::Name),
        QStringLiteral("确定"));
}

// Ends a dialog that never became the modal window, so the test fails instead of hanging.
void CloseEveryDialog()
{
    // Rejecting each TAddAllForm ends its modal loop, so the blocked RunAddAllForm call returns
    // and the test can finish.
    ADD_FAILURE() << "the dialog did not show as the modal window";
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<TAddAllForm*>(widget))
            form->reject();
    }
}

// Runs `act` on the modal dialog once RunAddAllForm shows it.
void WhenShown(const std::function<void(TAddAllForm*)>& act, int triesLeft = 500)
{
    // Polls every 10 ms, up to 500 retries, for a visible TAddAllForm as the active modal widget.
    // The timer is armed before RunAddAllForm blocks and fires inside the dialog's event loop, and
    // `act` is captured by value because the caller's frame is gone by then.
    QTimer::singleShot(10, [act, triesLeft] {
        auto* form = qobject_cast<TAddAllForm*>(QApplication::activeModalWidget());
        if (form != nullptr && form->isVisible())
            act(form);
        else if (triesLeft > 0)
            WhenShown(act, triesLeft - 1);
        else
            CloseEveryDialog();
    });
}

// `calls` logs each ShowMain argument and `shown` mirrors the last one. With restore false,
// IsMainShown stays empty and only the hiding call is expected. With restore true, the starting
// `shown` comes back: true gives {false, true}, false gives {false, false}.
struct TMainWindowRecord {
    bool shown = true;
    std::vector<bool> calls;
    TAddAllHooks Hooks(bool restore)
    {
        TAddAllHooks hooks;
        hooks.ShowMain = [this](bool show) {
            calls.push_back(show);
            shown = show;
        };
        if (restore)
            hooks.IsMainShown = [this] { return shown; };
        return hooks;
    }
};

TEST(AddAllFormRun, OkReturnsExactlyTheTickedListedLinks)
{
    TestApp();
    TMainWindowRecord main;
    WhenShown([](TAddAllForm* form) {
        TDialogDriver driver(form);
        driver.ClickRow(0, 0);    // a.tar.gz, lost with the next filter
        driver.ChooseEntry(2);    // a.tar.gz, 한글.zip, c.zip
        driver.ClickRow(2, 2);    // c.zip
        driver.ClickCheckBox(1);  // 한글.zip
        driver.Click("OkButton");
    });
    QStringList chosen{QStringLiteral("untouched")};
    // On OK `chosen` is replaced: the page link, then each ticked listed row as link and text in
    // listed order.
    EXPECT_TRUE(RunAddAllForm(nullptr, PageLinks(), chosen, main.Hooks(false)));
    EXPECT_EQ(chosen, List({"http://site/dir/page.html", "http://other/한글.zip", "한글",
                            "http://site/dir/c.zip", "c"}));
    // The main window was hidden for the dialog and stays hidden.
    EXPECT_EQ(main.calls, std::vector<bool>{false});
}

TEST(AddAllFormRun, OkWithNothingTickedGivesThePageAlone)
{
    TestApp();
    TMainWindowRecord main;
    WhenShown([](TAddAllForm* form) { TDialogDriver(form).Click("OkButton"); });
    QStringList chosen;
    EXPECT_TRUE(RunAddAllForm(nullptr, PageLinks(), chosen, main.Hooks(true)));
    // With nothing ticked, only element 0 is returned.
    EXPECT_EQ(chosen, List({"http://site/dir/page.html"}));
    // Asked for, the main window's visibility comes back.
    EXPECT_EQ(main.calls, (std::vector<bool>{false, true}));
    EXPECT_TRUE(main.shown);
}

TEST(AddAllFormRun, CancelAndEscapeReturnFalseAndLeaveTheListAlone)
{
    TestApp();
    // Both closers tick every row first, so the unchanged list shows the ticks were discarded.
    const std::function<void(TAddAllForm*)> closers[] = {
        [](TAddAllForm* form) {
            TDialogDriver driver(form);
            driver.Click("SelectAllButton");
            driver.Click("CancelButton");
        },
        [](TAddAllForm* form) {
            TDialogDriver(form).Click("SelectAllButton");
            QTest::keyClick(form, Qt::Key_Escape);
        },
    };
    for (const auto& close : closers) {
        TMainWindowRecord main;
        main.shown = false;
        WhenShown(close);
        QStringList chosen{QStringLiteral("untouched")};
        EXPECT_FALSE(RunAddAllForm(nullptr, PageLinks(), chosen, main.Hooks(true)));
        EXPECT_EQ(chosen, QStringList{QStringLiteral("untouched")});
        EXPECT_EQ(main.calls, (std::vector<bool>{false, false}));
    }
}

TEST(AddAllFormRun, AListWithoutAPairShowsNothing)
{
    TestApp();
    // Lists of fewer than three elements hold no link-text pair: nothing is shown, the hooks are
    // never called, and the result is false.
    for (const QStringList& list :
         {QStringList{}, List({"http://site/"}), List({"http://site/", "a.zip"})}) {
        TMainWindowRecord main;
        QStringList chosen{QStringLiteral("untouched")};
        EXPECT_FALSE(RunAddAllForm(nullptr, list, chosen, main.Hooks(true)));
        EXPECT_TRUE(main.calls.empty());
        EXPECT_EQ(chosen, QStringList{QStringLiteral("untouched")});
    }
    // Elements 0 to 3: one link, the fourth element is ignored.
    TAddAllForm form;
    EXPECT_TRUE(form.Open(List({"http://site/", "a.zip", "A", "b.zip"})));
    EXPECT_EQ(TDialogDriver(&form).Names(), std::vector<std::string>{"a.zip"});
}

}  // namespace
