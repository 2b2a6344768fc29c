// The window at its first size shows every list column and detail value whole, and a change of
// one task repaints its row only. Run at the default scale and again with QT_SCALE_FACTOR=2.
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <QAccessible>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPaintEvent>
#include <QRegion>

#include "app/detail_area.h"
#include "app/task_list_pane.h"
#include "controls/clock_panel.h"
#include "controls/task_table.h"
#include "engine/task_runtime.h"
#include "platform/paths.h"
#include "settings/config.h"
#include "tests/qt_support/qt_test.h"
#include "tests/qt_support/scripted_prompter.h"
#include "tests/support/temp_dir.h"

namespace {

// Builds the main form around a fresh home folder in a temporary directory. The global Config is
// reset on the way in and on the way out, so tests never see each other's settings.
class WindowFitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        // Reset before the paths below are pointed into the temporary folder, so values left by
        // another test cannot carry over.
        Config = TConfig{};
        const std::string home = m_dir.File("home/");
        std::filesystem::create_directories(home);
        SetExeFolder(home);
        Config.DefaultPath = m_dir.File("down/");
        Config.QuickAdd = true;
        Config.DownNow = false;
        m_form = std::make_unique<TQuillMothForm>(home);
        // Showing the form and pumping events lets the first-size layout settle before any column
        // or cell width is measured.
        m_form->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // The form goes first, before its exe folder and Config are cleared, which undoes SetUp in
        // reverse.
        m_form.reset();
        SetExeFolder("");
        Config = TConfig{};
    }

    TTempDir m_dir;
    TScriptedPrompter m_prompter;
    std::unique_ptr<TQuillMothForm> m_form;
};

// Whether `target` is reachable in the accessible tree below `face`.
bool Reaches(QAccessibleInterface* face, const QObject* target, int depth = 0)
{
    // A missing interface counts as not found. The depth cap of 40 ends the walk on a tree that
    // loops or runs very deep.
    if (face == nullptr || depth > 40)
        return false;
    if (face->object() == target)
        return true;
    for (int i = 0; i < face->childCount(); ++i)
        if (Reaches(face->child(i), target, depth + 1))
            return true;
    return false;
}

// Repaints that reach a widget, as regions.
class TPaintRecorder : public QObject {
public:
    QRegion Painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            Painted += static_cast<QPaintEvent*>(event)->region();
        // Returning false lets the paint still reach the viewport. The recorder only adds up the
        // regions.
        return false;
    }
};

}  // namespace

TEST_F(WindowFitTest, ListColumnsAndDetailValuesShowTheirLongestTextsWhole)
{
    const TTaskListPane* list = m_form->Ui().ListViewDown;
    const QFontMetrics metrics(list->font());
    struct TColumnCase {
        int Column;
        const char* Widest;
        int Beside;  // the status image in front of the progress
    };
    // Each column must fit its widest text's advance, plus Beside, plus an 8-pixel margin. For
    // example, the progress column needs the advance of " 100%" plus 14 plus 8.
    const TColumnCase columns[] = {
        {kColProgress, " 100%", 14},
        {kColSpeed, "999,999,999", 0},
        {kColSize, "9,999,999.9K", 0},
    };
    for (const auto& c : columns) {
        SCOPED_TRACE(c.Widest);
        EXPECT_GE(list->columnWidth(c.Column),
                  metrics.horizontalAdvance(QString::fromUtf8(c.Widest)) + c.Beside + 8);
    }
    // The address column is on the screen: it starts inside the list's viewport.
    EXPECT_LT(list->header()->sectionPosition(kColUrl) + 40, list->viewport()->width());

    const TqmTaskTable& table = *m_form->Ui().DetailArea->TaskTable;
    const QFontMetrics values(table.font());
    struct TValueCase {
        int Cell;
        const char* Longest;
    };
    // The eight detail cells are indexed 0..7. Each value rectangle must hold its longest text,
    // and each caption rectangle its own caption.
    const TValueCase cells[] = {
        {0, "999,999,999"},        {1, "999,999,999"}, {2, "6,442,450,945"},
        {3, "6,442,450,945"},      {4, "2026-12-13 11:35:17"},
        {5, "999:59:59"},          {6, "999:59:59"},   {7, "6,442,450,945"},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(c.Longest);
        EXPECT_GE(table.ValueRect(c.Cell).width(),
                  values.horizontalAdvance(QString::fromUtf8(c.Longest)))
            << "cell " << c.Cell;
        EXPECT_GE(table.CaptionRect(c.Cell).width(), values.horizontalAdvance(table.Caption(c.Cell)));
    }
}

TEST_F(WindowFitTest, AChangedTaskRepaintsItsOwnRowOnly)
{
    for (const char* name : {"a", "b", "c"})
        m_form->AddUrl(QStringLiteral("http://127.0.0.1:9/%1.bin").arg(QLatin1String(name)),
                       QString(), 2);
    // Waits, with a bound of 5, until all three tasks are in the queue.
    ASSERT_TRUE(PumpUntil([&] { return m_form->Queue().Count() == 3; }, 5));
    TTaskListPane* list = m_form->Ui().ListViewDown;
    // Clearing the selection and flushing events first keeps selection repaints out of the
    // recording.
    list->clearSelection();
    QCoreApplication::processEvents();

    TPaintRecorder recorder;
    list->viewport()->installEventFilter(&recorder);
    TTaskInfo* task = m_form->Queue().Items(1);
    // Row 1 sits between two other rows, so a repaint that spills onto a neighbour shows up.
    task->Info->Speed = 123456;
    list->Model().Refresh(task, TTaskListModel::TPart::Speed);
    QCoreApplication::processEvents();
    list->viewport()->removeEventFilter(&recorder);

    const QModelIndex speed = list->model()->index(1, kColSpeed);
    ASSERT_FALSE(recorder.Painted.isEmpty()) << "the change is painted";
    // The row is widened by the viewport's width on both sides, so only the vertical extent is
    // tested.
    const QRect row = list->visualRect(speed).adjusted(-list->viewport()->width(), 0,
                                                        list->viewport()->width(), 0);
    EXPECT_TRUE(row.contains(recorder.Painted.boundingRect()))
        << "painted " << recorder.Painted.boundingRect().y() << "+"
        << recorder.Painted.boundingRect().height() << ", row " << row.y() << "+" << row.height();

    // Nothing changed: nothing is painted.
    recorder.Painted = QRegion();
    list->viewport()->installEventFilter(&recorder);
    // Refreshing every part with no value changed must paint nothing.
    list->Model().Refresh(task, TTaskListModel::TPart::All);
    QCoreApplication::processEvents();
    list->viewport()->removeEventFilter(&recorder);
    EXPECT_TRUE(recorder.Painted.isEmpty());
}

TEST_F(WindowFitTest, ScreenReadersFindTheSpeedPanelAndOnlyTheShownListsCells)
{
    m_form->AddUrl(QStringLiteral("http://127.0.0.1:9/a.bin"), QString(), 2);
    ASSERT_TRUE(PumpUntil([&] { return m_form->Queue().Count() == 1; }, 5));
    // The queued task is also added to the completed list, so the hidden list has cells to
    // inspect.
    ASSERT_TRUE(m_form->Completed().Add(*m_form->Queue().Items(0)));
    QCoreApplication::processEvents();

    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(m_form.get());
    EXPECT_TRUE(Reaches(window, &m_form->ClockPanel())) << "the speed panel";

    // The queue is shown: its cells are visible, the completed list's are not.
    const auto cells = [](const QWidget* list, bool& anyVisible, bool& anyHidden) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(
            const_cast<QWidget*>(list));
        ASSERT_NE(face, nullptr);
        ASSERT_GT(face->childCount(), 0);
        for (int i = 0; i < face->childCount(); ++i) {
            const bool invisible = face->child(i)->state().invisible;
            anyVisible = anyVisible || !invisible;
            anyHidden = anyHidden || invisible;
        }
    };
    bool shownVisible = false, shownHidden = false;
    cells(m_form->Ui().ListViewDown, shownVisible, shownHidden);
    EXPECT_TRUE(shownVisible);
    bool hiddenVisible = false, hiddenHidden = false;
    // This list is not on screen, so each of its cells must report invisible.
    cells(m_form->Ui().ListViewRecycle, hiddenVisible, hiddenHidden);
    EXPECT_FALSE(hiddenVisible) << "a cell of the hidden list reads as shown";
    EXPECT_TRUE(hiddenHidden);
}
