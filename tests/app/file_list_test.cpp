// The file list of a download folder: its cells, sorting by the captions, renaming in place with
// the remark following the file, deleting to the trash, editing a remark, a large folder, and
// names beyond ASCII and GBK.
#include "app/file_list_model.h"
#include "app/file_list_pane.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "net/remark_file.h"
#include "tests/qt_support/qt_test.h"
#include "tests/qt_support/scripted_prompter.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

using TTable = std::vector<std::vector<QString>>;

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

QStringList L(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts)
        list.push_back(QString::fromUtf8(text));
    return list;
}

TTable Rows(const TFileListModel& model, int role = Qt::DisplayRole)
{
    TTable rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        std::vector<QString> cells;
        for (int column = 0; column < model.columnCount(); ++column)
            cells.push_back(model.data(model.index(row, column), role).toString());
        rows.push_back(cells);
    }
    return rows;
}

QStringList Names(const TFileListModel& model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names.push_back(model.data(model.index(row, kFileColName), Qt::DisplayRole).toString());
    return names;
}

std::string Describe(const TTable& table)
{
    std::string text;
    for (const auto& row : table) {
        for (const QString& cell : row)
            text += cell.toStdString() + " | ";
        text += "\n";
    }
    return text;
}

// The remark file of `folder` as a fresh manager reads it.
struct TRemarkOnDisk {
    explicit TRemarkOnDisk(const std::string& folder)
    {
        Files.AutoSave = false;
        Files.SetFolder(folder);
    }
    ~TRemarkOnDisk() { Files.Modified = false; }
    const TFileItem* Find(const std::string& name) { return Files.Find(name); }
    TFileMgr Files;
};

// A download folder of four files with remarks on two of them, shown in a pane; the trash in a
// private data folder.
class FileListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        Folder = m_dir.File("downloads/");
        fs::create_directories(Folder);
        DataHome = m_dir.File("data");
        qputenv("XDG_DATA_HOME", QFile::encodeName(Q(DataHome)));
    }

    // 511, 1536 and 2560 bytes and a sparse file of 1,234,567 KB; the first two dated.
    void MakeFourFiles()
    {
        ASSERT_TRUE(WriteFileBytes(Folder + "c.dat", std::string(511, 'c')));
        ASSERT_TRUE(WriteFileBytes(Folder + "a.bin", std::string(1536, 'a')));
        ASSERT_TRUE(WriteFileBytes(Folder + "B.txt", std::string(2560, 'b')));
        ASSERT_TRUE(WriteFileBytes(Folder + "big.iso", ""));
        fs::resize_file(Folder + "big.iso", std::uintmax_t{1234567} * 1024);
        for (const char* name : {"c.dat", "B.txt", "big.iso"}) {
            QFile file(Q(Folder + name));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2025, 3, 4), QTime(12, 0)),
                                         QFileDevice::FileModificationTime));
        }
        // The remarks through the remark file's own writer.
        TFileMgr files;
        files.AutoSave = false;
        files.SetFolder(Folder);
        TFileItem* a = files.Find("a.bin");
        ASSERT_NE(a, nullptr);
        a->Date = "2026-01-02";
        a->URL = "http://127.0.0.1/a.bin";
        a->Remark = "第一行\r\n第二行";
        TFileItem* b = files.Find("B.txt");
        ASSERT_NE(b, nullptr);
        b->Remark = "<b>bold</b>";
        files.Modified = true;
        ASSERT_TRUE(files.Save());
    }

    void ShowPane()
    {
        Pane = std::make_unique<TFileListPane>();
        Pane->resize(600, 300);
        Pane->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Pane.get()));
        Pane->SetPath(Q(Folder));
        QCoreApplication::processEvents();
    }

    void ClickCaption(int column)
    {
        QHeaderView* header = Pane->header();
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

    QLineEdit* Editor() const { return Pane->viewport()->findChild<QLineEdit*>(); }

    // RenameSelected, the editor's text replaced by `name`, Enter.
    void RenameTo(const QString& name)
    {
        Pane->RenameSelected();
        QLineEdit* editor = Editor();
        ASSERT_NE(editor, nullptr) << "no editor on the name cell";
        editor->setText(name);
        QTest::keyClick(editor, Qt::Key_Return);
        // The delegate commits and closes the editor from the event loop; the editor goes with
        // the deferred deletes.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(Editor(), nullptr);
    }

    TTempDir m_dir;
    std::string Folder;
    std::string DataHome;
    std::unique_ptr<TFileListPane> Pane;
};

TEST(FileSizeTextTest, KilobytesRoundedHalfToEvenWithGroups)
{
    const struct {
        std::int64_t Bytes;
        const char* Text;
    } cases[] = {
        {0, "0KB"},          {511, "0KB"},         {512, "0KB"},
        {513, "1KB"},        {1024, "1KB"},        {1536, "2KB"},
        {2560, "2KB"},       {3584, "4KB"},        {1024 * 999 + 600, "1,000KB"},
        {std::int64_t{1234567} * 1024, "1,234,567KB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileSizeText(c.Bytes), QString::fromUtf8(c.Text)) << c.Bytes;
}

TEST_F(FileListTest, RowsShowNameSizeDateAndFirstLineOfRemark)
{
    MakeFourFiles();
    ShowPane();
    const TFileListModel& model = Pane->Model();
    QAbstractItemModelTester tester(&Pane->Model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QString day = QStringLiteral("2025-03-04");
    const TTable expected = {
        {QStringLiteral("a.bin"), QStringLiteral("2KB"), QStringLiteral("2026-01-02"),
         QStringLiteral("第一行")},
        {QStringLiteral("B.txt"), QStringLiteral("2KB"), day, QStringLiteral("<b>bold</b>")},
        {QStringLiteral("big.iso"), QStringLiteral("1,234,567KB"), day, QString()},
        {QStringLiteral("c.dat"), QStringLiteral("0KB"), day, QString()},
    };
    EXPECT_EQ(Rows(model), expected) << Describe(Rows(model));

    const TTable captions = {{QStringLiteral("文件名"), QStringLiteral("大小"),
                              QStringLiteral("日期"), QStringLiteral("注释")}};
    std::vector<QString> shown;
    for (int column = 0; column < kFileColumnCount; ++column)
        shown.push_back(model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    EXPECT_EQ(TTable{shown}, captions);
    EXPECT_EQ(Pane->columnWidth(kFileColName), 120);
    EXPECT_GE(Pane->columnWidth(kFileColSize), 60);
    EXPECT_GE(Pane->columnWidth(kFileColDate), 75);
    // A date and a size of megabytes show whole at the font in use.
    const QFontMetrics metrics(Pane->font());
    EXPECT_GT(Pane->columnWidth(kFileColDate),
              metrics.horizontalAdvance(QStringLiteral("2026-12-13")));
    EXPECT_GT(Pane->columnWidth(kFileColSize),
              metrics.horizontalAdvance(QStringLiteral("39,063KB")));
    EXPECT_TRUE(Pane->header()->stretchLastSection());

    // The size sits right, the rest left; the remark's tooltip is whole, markup escaped.
    EXPECT_EQ(model.data(model.index(0, kFileColSize), Qt::TextAlignmentRole).toInt(),
              static_cast<int>(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_EQ(model.data(model.index(0, kFileColName), Qt::TextAlignmentRole).toInt(),
              static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter));
    EXPECT_EQ(model.data(model.index(0, kFileColRemark), Qt::ToolTipRole).toString(),
              QStringLiteral("第一行\r\n第二行"));
    EXPECT_EQ(model.data(model.index(1, kFileColRemark), Qt::ToolTipRole).toString(),
              QStringLiteral("<p style=\"white-space:pre-wrap\">&lt;b&gt;bold&lt;/b&gt;</p>"));
    EXPECT_FALSE(model.data(model.index(2, kFileColRemark), Qt::ToolTipRole).isValid());
    for (int row = 0; row < model.rowCount(); ++row)
        EXPECT_FALSE(model.data(model.index(row, kFileColName), Qt::DecorationRole)
                         .value<QIcon>()
                         .isNull())
            << row;
    // Only the name is editable.
    EXPECT_TRUE(model.flags(model.index(0, kFileColName)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(0, kFileColRemark)) & Qt::ItemIsEditable);
}

TEST_F(FileListTest, ClickingCaptionsSortsAndFlips)
{
    MakeFourFiles();
    ShowPane();
    QAbstractItemModelTester tester(&Pane->Model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    const struct {
        int Column;
        QStringList Names;
    } clicks[] = {
        {kFileColSize, L({"c.dat", "a.bin", "B.txt", "big.iso"})},
        {kFileColSize, L({"big.iso", "B.txt", "a.bin", "c.dat"})},
        {kFileColName, L({"a.bin", "B.txt", "big.iso", "c.dat"})},
        {kFileColName, L({"c.dat", "big.iso", "B.txt", "a.bin"})},
        // Equal dates keep the order they had.
        {kFileColDate, L({"c.dat", "big.iso", "B.txt", "a.bin"})},
        {kFileColRemark, L({"c.dat", "big.iso", "B.txt", "a.bin"})},
        {kFileColRemark, L({"a.bin", "B.txt", "c.dat", "big.iso"})},
    };
    int step = 0;
    for (const auto& click : clicks) {
        ClickCaption(click.Column);
        EXPECT_EQ(Names(Pane->Model()), click.Names) << "click " << step;
        ++step;
    }
    // A new listing keeps the order.
    ClickCaption(kFileColSize);
    Pane->Refresh();
    EXPECT_EQ(Names(Pane->Model()), clicks[0].Names);
}

TEST_F(FileListTest, RenameCarriesTheRemarkAndRefusalsLeaveTheRow)
{
    MakeFourFiles();
    ShowPane();
    TScriptedPrompter prompter;
    const std::string before = ReadFileBytes(Folder + std::string(kRemarkFileName));
    const struct {
        const char* NewName;
        bool Renamed;
        bool Complains;
    } cases[] = {
        {"a.bin", false, false},  // the same name
        {"C.DAT", false, true},   // another file's name, letter case aside
        {"x/y", false, true},
        {"tab\there", false, true},
        {"..", false, true},
        {"QuillMoth.cmt", false, true},
        {"renamed.bin", true, false},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.NewName);
        ASSERT_TRUE(Pane->SelectFile(QStringLiteral("a.bin")) ||
                    Pane->SelectFile(QStringLiteral("renamed.bin")));
        prompter.Asked.clear();
        RenameTo(name);
        if (c.Renamed) {
            EXPECT_TRUE(fs::exists(Folder + c.NewName)) << c.NewName;
        }
        EXPECT_EQ(fs::exists(Folder + "a.bin"), !c.Renamed) << c.NewName;
        EXPECT_EQ(prompter.Asked.size(), c.Complains ? 1u : 0u) << c.NewName;
        EXPECT_EQ(Pane->RowCount(), 4) << c.NewName;
        if (!c.Renamed) {
            EXPECT_EQ(Pane->SelectedEntry()->FileName, "a.bin") << c.NewName;
            EXPECT_EQ(ReadFileBytes(Folder + std::string(kRemarkFileName)), before)
                << c.NewName;
        }
    }
    // The remark went with the file, in the list and in the remark file.
    EXPECT_EQ(Pane->SelectedEntry()->FileName, "renamed.bin");
    EXPECT_EQ(Pane->SelectedRemark(), QStringLiteral("第一行\r\n第二行"));
    EXPECT_EQ(Pane->Model().RowOf(QStringLiteral("renamed.bin")),
              Pane->Model().RowOf(QStringLiteral("RENAMED.BIN")));
    TRemarkOnDisk disk(Folder);
    ASSERT_NE(disk.Find("renamed.bin"), nullptr);
    EXPECT_EQ(disk.Find("renamed.bin")->Remark, "第一行\r\n第二行");
    EXPECT_EQ(disk.Find("renamed.bin")->URL, "http://127.0.0.1/a.bin");
    EXPECT_EQ(disk.Find("renamed.bin")->Date, "2026-01-02");
    EXPECT_EQ(disk.Find("a.bin"), nullptr);
    EXPECT_EQ(ReadFileBytes(Folder + "renamed.bin"), std::string(1536, 'a'));
}

TEST_F(FileListTest, DeleteMovesToTheTrashOnlyWhenTheAnswerIsYes)
{
    MakeFourFiles();
    ShowPane();
    TScriptedPrompter prompter;
    QAbstractItemModelTester tester(&Pane->Model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_FALSE(fs::exists(DataHome)) << "the trash's data folder is made when needed";
    QItemSelection both;
    for (const char* name : {"a.bin", "c.dat", "big.iso"}) {
        const int row = Pane->Model().RowOf(QString::fromUtf8(name));
        both.select(Pane->Model().index(row, 0), Pane->Model().index(row, kFileColumnCount - 1));
    }
    Pane->selectionModel()->select(both, QItemSelectionModel::ClearAndSelect);

    prompter.Answers = {TPromptAnswer::No};
    Pane->DeleteSelected();
    ASSERT_EQ(prompter.Asked.size(), 1u);
    EXPECT_EQ(prompter.Asked[0].Buttons, TPromptButtons::YesNo);
    EXPECT_EQ(prompter.Asked[0].Text, QStringLiteral("确实要把这 3 项放入回收站吗？"));
    EXPECT_EQ(Pane->RowCount(), 4);
    EXPECT_TRUE(fs::exists(Folder + "a.bin"));
    EXPECT_TRUE(fs::exists(Folder + "c.dat"));

    // A file gone behind the list's back cannot go to the trash: it keeps its row.
    ASSERT_TRUE(fs::remove(Folder + "big.iso"));
    prompter.Answers = {TPromptAnswer::Yes};
    Pane->DeleteSelected();
    ASSERT_EQ(prompter.Asked.size(), 3u);
    EXPECT_EQ(prompter.Asked[2].Icon, TPromptIcon::Error);
    EXPECT_TRUE(prompter.Asked[2].Text.contains(QStringLiteral("big.iso")))
        << prompter.Asked[2].Text.toStdString();
    EXPECT_FALSE(prompter.Asked[2].Text.contains(QStringLiteral("a.bin")));
    EXPECT_EQ(Names(Pane->Model()), L({"B.txt", "big.iso"}));
    for (const char* name : {"a.bin", "c.dat"}) {
        EXPECT_FALSE(fs::exists(Folder + name)) << name;
        EXPECT_TRUE(fs::exists(DataHome + "/Trash/files/" + name)) << name;
        const std::string info = ReadFileBytes(DataHome + "/Trash/info/" + name + ".trashinfo");
        EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << name;
        EXPECT_NE(info.find("Path="), std::string::npos) << name;
    }
    EXPECT_EQ(ReadFileBytes(DataHome + "/Trash/files/a.bin"), std::string(1536, 'a'));
    // The entry of the file that went left the remark file; the other stayed.
    TRemarkOnDisk disk(Folder);
    EXPECT_EQ(disk.Find("a.bin"), nullptr);
    ASSERT_NE(disk.Find("B.txt"), nullptr);
    EXPECT_EQ(disk.Find("B.txt")->Remark, "<b>bold</b>");
    EXPECT_EQ(ReadFileBytes(Folder + std::string(kRemarkFileName)).find("a.bin"),
              std::string::npos);
}

TEST_F(FileListTest, SetSelectedRemarkWritesTheRemarkFile)
{
    MakeFourFiles();
    ShowPane();
    EXPECT_EQ(Pane->SelectedRemark(), QString());
    EXPECT_FALSE(Pane->SetSelectedRemark(QStringLiteral("nothing selected")));
    ASSERT_TRUE(Pane->SelectFile(QStringLiteral("c.dat")));
    QSignalSpy changed(&Pane->Model(), &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(Pane->SetSelectedRemark(QStringLiteral("新的\r\n注释\t带制表符")));
    const int row = Pane->Model().RowOf(QStringLiteral("c.dat"));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0].at(0).toModelIndex(), Pane->Model().index(row, kFileColRemark));
    EXPECT_EQ(Pane->Model().data(Pane->Model().index(row, kFileColRemark), Qt::DisplayRole),
              QStringLiteral("新的"));
    EXPECT_EQ(Pane->SelectedRemark(), QStringLiteral("新的\r\n注释\t带制表符"));
    EXPECT_FALSE(Pane->Model().Files().Modified);
    TRemarkOnDisk disk(Folder);
    ASSERT_NE(disk.Find("c.dat"), nullptr);
    EXPECT_EQ(disk.Find("c.dat")->Remark, "新的\r\n注释\t带制表符");
    ASSERT_NE(disk.Find("a.bin"), nullptr);
    EXPECT_EQ(disk.Find("a.bin")->Remark, "第一行\r\n第二行");
}

TEST_F(FileListTest, SelectionSaysTheAddressAndActivationOpensTheFile)
{
    MakeFourFiles();
    ShowPane();
    std::vector<QUrl> opened;
    Pane->SetOpener([&](const QUrl& file) {
        opened.push_back(file);
        return true;
    });
    QSignalSpy selection(Pane.get(), &TFileListPane::FileSelectionChanged);
    QSignalSpy activated(Pane.get(), &TFileListPane::FileActivated);

    ASSERT_TRUE(Pane->SelectFile(QStringLiteral("a.bin")));
    ASSERT_FALSE(selection.isEmpty());
    EXPECT_EQ(selection.last().at(0).toString(), QStringLiteral("http://127.0.0.1/a.bin"));
    EXPECT_EQ(selection.last().at(1).toString(), QStringLiteral("a.bin"));
    ASSERT_TRUE(Pane->SelectFile(QStringLiteral("c.dat")));
    EXPECT_EQ(selection.last().at(0).toString(), QString());
    EXPECT_EQ(selection.last().at(1).toString(), QStringLiteral("c.dat"));
    Pane->clearSelection();
    EXPECT_EQ(selection.last().at(1).toString(), QString());

    const int row = Pane->Model().RowOf(QStringLiteral("B.txt"));
    const QRect cell = Pane->visualRect(Pane->Model().index(row, kFileColName));
    // As a mouse says it: press, release, then the double click.
    QTest::mouseClick(Pane->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(Pane->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(Q(Folder + "B.txt")));
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated[0].at(0).toString(), Q(Folder + "B.txt"));
    EXPECT_EQ(Editor(), nullptr) << "a double click does not rename";
}

TEST_F(FileListTest, NamesBeyondAsciiAndGbkRoundTrip)
{
    const std::string korean = "한국어 노트 🦋.txt";
    const std::string renamed = "이름 바꿈 😀.txt";
    const std::string remark = "메모 🚀 and 中文";
    ASSERT_TRUE(WriteFileBytes(Folder + korean, "data"));
    {
        TFileMgr files;
        files.AutoSave = false;
        files.SetFolder(Folder);
        ASSERT_NE(files.Find(korean), nullptr);
        files.Find(korean)->Remark = remark;
        files.Modified = true;
        ASSERT_TRUE(files.Save());
    }
    ShowPane();
    ASSERT_EQ(Names(Pane->Model()), QStringList{QString::fromUtf8(korean)});
    ASSERT_TRUE(Pane->SelectFile(QString::fromUtf8(korean)));
    EXPECT_EQ(Pane->SelectedRemark(), QString::fromUtf8(remark));
    EXPECT_EQ(Pane->SelectedFile(), Q(Folder + korean));

    RenameTo(QString::fromUtf8(renamed));
    EXPECT_TRUE(fs::exists(fs::u8path(Folder + renamed)));
    EXPECT_FALSE(fs::exists(fs::u8path(Folder + korean)));
    ASSERT_TRUE(Pane->SetSelectedRemark(QString::fromUtf8(remark + " 🦋")));

    Pane->Refresh();
    EXPECT_EQ(Names(Pane->Model()), QStringList{QString::fromUtf8(renamed)});
    EXPECT_EQ(Pane->SelectedRemark(), QString::fromUtf8(remark + " 🦋"))
        << "the selection and the remark survive a new listing";
    TRemarkOnDisk disk(Folder);
    ASSERT_NE(disk.Find(renamed), nullptr);
    EXPECT_EQ(disk.Find(renamed)->Remark, remark + " 🦋");
}

TEST_F(FileListTest, TenThousandFilesList)
{
    constexpr int kFiles = 10000;
    {
        TFileMgr files;
        files.AutoSave = false;
        for (int i = 0; i < kFiles; ++i)
            ASSERT_TRUE(WriteFileBytes(Folder + "file" + std::to_string(i) + ".dat",
                                       std::string(static_cast<size_t>(i % 3000), 'x')));
        files.SetFolder(Folder);
        ASSERT_EQ(files.Count(), kFiles);
        for (int i = 0; i < kFiles; i += 10)
            files.Get(i)->Remark = "remark " + std::to_string(i);
        files.Modified = true;
        ASSERT_TRUE(files.Save());
    }
    QElapsedTimer timer;
    timer.start();
    {
        TFileMgr files;
        files.AutoSave = false;
        files.SetFolder(Folder);
    }
    const qint64 managerAlone = timer.elapsed();
    Pane = std::make_unique<TFileListPane>();
    Pane->resize(600, 300);
    Pane->show();
    timer.restart();
    Pane->SetPath(Q(Folder));
    QCoreApplication::processEvents();
    const qint64 listed = timer.elapsed();
    timer.restart();
    ClickCaption(kFileColSize);
    QCoreApplication::processEvents();
    const qint64 sorted = timer.elapsed();
    std::printf("[ figures  ] %d files listed in %lld ms (the remark file's manager alone: %lld "
                "ms), sorted by size in %lld ms\n",
                kFiles, static_cast<long long>(listed), static_cast<long long>(managerAlone),
                static_cast<long long>(sorted));
    EXPECT_EQ(Pane->RowCount(), kFiles);
    EXPECT_EQ(Pane->Model().EntryAt(0)->Size, 0);
    EXPECT_EQ(Pane->Model().EntryAt(kFiles - 1)->Size, 2999);
    int remarks = 0;
    for (int row = 0; row < kFiles; ++row)
        remarks += Pane->Model().EntryAt(row)->Remark.empty() ? 0 : 1;
    EXPECT_EQ(remarks, kFiles / 10);
    // Only a generous bound, and not under the sanitizers: the figure is the report.
    if (!kSanitized) {
        EXPECT_LT(listed, 20000);
    }
}

} // namespace
