/*
 * Tests the file clipboard and drag helpers. DropEffectFor picks an effect from the keys held, the
 * actions the source allows and an int mask of what the target takes. MakeFileMimeData writes
 * paths in several formats, and HasFiles and ReadFiles read them back, both from that output and
 * from hand-built data in the forms other programs write. The copy, cut and paste helpers are
 * checked through the application clipboard. Round trips go through AsBytes first, so reading must
 * rely on the byte formats alone. Each read starts from a list holding a stale entry, so these
 * tests catch a ReadFiles that appends instead of replacing.
 */
#include "controls/file_drop.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "tests/qt_support/qt_test.h"

// Readable failures: gtest finds these by argument lookup.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Lets gtest print effects by name in EXPECT_EQ failures and SCOPED_TRACE labels.
static void PrintTo(TDropEffect effect, std::ostream* out)
{
    // Indexed by the effect's integer value, so the names sit at 0, 1, 2 and 4 with a placeholder
    // at 3; any value past the end also prints as "?".
    static const char* const kNames[] = {"None", "Copy", "Move", "?", "Link"};
    // Unsigned, so a negative value becomes large and fails the bounds check instead of indexing
    // before the array.
    const auto index = static_cast<unsigned>(effect);
    *out << (index < std::size(kNames) ? kNames[index] : "?");
}

namespace {

// Builds QStrings from UTF-8 literals, so the non-ASCII paths below come out the same whatever the
// compiler's source encoding.
QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// A space, Chinese (in GBK), and Cyrillic with an emoji (outside GBK); the folder ends in '/'
// on the way in and must come back without it.
const QStringList kPathsIn = {
    U("/tmp/qm drop/a b.zip"),
    U("/tmp/qm drop/下载/文件.txt"),
    U("/tmp/qm drop/Привет 🦋.iso"),
    U("/tmp/qm drop/папка/"),
};
// Identical to kPathsIn except that the folder has lost its trailing slash; this is what
// text/plain holds and what ReadFiles returns.
const QStringList kPathsOut = {
    U("/tmp/qm drop/a b.zip"),
    U("/tmp/qm drop/下载/文件.txt"),
    U("/tmp/qm drop/Привет 🦋.iso"),
    U("/tmp/qm drop/папка"),
};

// The data as another process receives it: every format turned into bytes, nothing of the
// QUrl list that setUrls keeps inside the object.
std::unique_ptr<QMimeData> AsBytes(const QMimeData& in)
{
    // A fresh object with each format's bytes copied across; only what data(format) yields
    // survives.
    auto out = std::make_unique<QMimeData>();
    for (const QString& format : in.formats())
        out->setData(format, in.data(format));
    return out;
}

// Builds data the way a foreign program would: each format name is read as Latin-1 and its bytes
// are copied up to the terminating NUL.
std::unique_ptr<QMimeData> Make(const std::vector<std::pair<const char*, const char*>>& formats)
{
    auto data = std::make_unique<QMimeData>();
    for (const auto& [format, bytes] : formats)
        data->setData(QString::fromLatin1(format), QByteArray(bytes));
    return data;
}

// Effects as int bits for the target mask; kAll ORs all three, so a target that takes everything.
constexpr int kCopy = static_cast<int>(TDropEffect::Copy);
constexpr int kMove = static_cast<int>(TDropEffect::Move);
constexpr int kLink = static_cast<int>(TDropEffect::Link);
constexpr int kAll = kCopy | kMove | kLink;
// The source side uses Qt's own action flags rather than the effect enum.
const Qt::DropActions kAnyAction = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
const Qt::KeyboardModifiers kNoKeys = Qt::NoModifier;
const Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
const Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
const Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;

// One row of the DropEffectFor table; question is streamed into the failure message.
struct TEffectCase {
    const char* question;
    Qt::KeyboardModifiers modifiers;
    Qt::DropActions sourceAllows;
    int targetTakes;
    TDropEffect expected;
};
// The rows pin down these rules: no key or Ctrl alone copies, Shift moves, Ctrl+Shift links, and
// Alt plays no part. When the keyed choice is not open on both sides, another shared effect is
// taken, copy where it is shared. None results when the two sides share nothing.
const TEffectCase kEffectCases[] = {
    {"no key, anything allowed: copy", kNoKeys, kAnyAction, kAll, TDropEffect::Copy},
    {"Ctrl alone: copy", kCtrl, kAnyAction, kAll, TDropEffect::Copy},
    {"Shift: move", kShift, kAnyAction, kAll, TDropEffect::Move},
    {"Shift with Alt: Alt is ignored", kShift | Qt::AltModifier, kAnyAction, kAll,
     TDropEffect::Move},
    {"Ctrl+Shift with link allowed: link", kCtrlShift, kAnyAction, kAll, TDropEffect::Link},
    {"Ctrl+Shift, the target takes no link: copy", kCtrlShift, kAnyAction, kCopy | kMove,
     TDropEffect::Copy},
    {"Shift over a target taking only copy: copy", kShift, kAnyAction, kCopy, TDropEffect::Copy},
    {"a source that only moves: move", kNoKeys, Qt::MoveAction, kAll, TDropEffect::Move},
    {"Shift, a source that only copies: copy", kShift, Qt::CopyAction, kAll, TDropEffect::Copy},
    {"only link left: link", kNoKeys, kAnyAction, kLink, TDropEffect::Link},
    {"nothing in common: none", kShift, Qt::CopyAction, kMove | kLink, TDropEffect::None},
    {"Qt's target-move flag counts as move", kNoKeys, Qt::TargetMoveAction, kAll,
     TDropEffect::Move},
};

}  // namespace

TEST(FileDrop, DropEffectForKeysSourceAndTarget)
{
    for (const TEffectCase& c : kEffectCases) {
        // c.question labels the failing row, since the loop runs every row under one test name.
        EXPECT_EQ(DropEffectFor(c.modifiers, c.sourceAllows, c.targetTakes), c.expected)
            << c.question;
    }
    // Each effect maps to the matching Qt action, and None maps to IgnoreAction.
    EXPECT_EQ(ToDropAction(TDropEffect::None), Qt::IgnoreAction);
    EXPECT_EQ(ToDropAction(TDropEffect::Copy), Qt::CopyAction);
    EXPECT_EQ(ToDropAction(TDropEffect::Move), Qt::MoveAction);
    EXPECT_EQ(ToDropAction(TDropEffect::Link), Qt::LinkAction);
}

// What we write is what GNOME and KDE file managers and text editors read, and reads back, in
// bytes, as the same files and the same effect.
TEST(FileDrop, CopyAndCutRoundTripThroughBytes)
{
    // Expected URL lines, percent-encoded, with the folder lacking its slash, joined by LF with no
    // final newline.
    const QByteArray urls = QByteArrayLiteral(
        "file:///tmp/qm%20drop/a%20b.zip\n"
        "file:///tmp/qm%20drop/%E4%B8%8B%E8%BD%BD/%E6%96%87%E4%BB%B6.txt\n"
        "file:///tmp/qm%20drop/%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82%20%F0%9F%A6%8B.iso\n"
        "file:///tmp/qm%20drop/%D0%BF%D0%B0%D0%BF%D0%BA%D0%B0");
    // Copy and Move must give the same URLs and text; only the cut markers differ.
    for (const TDropEffect effect : {TDropEffect::Copy, TDropEffect::Move}) {
        SCOPED_TRACE(::testing::PrintToString(effect));
        // The caller owns what MakeFileMimeData returns, held here until the scope ends.
        const std::unique_ptr<QMimeData> made(MakeFileMimeData(kPathsIn, effect));
        const std::unique_ptr<QMimeData> data = AsBytes(*made);
        const bool cut = effect == TDropEffect::Move;

        // The GNOME format starts with a "cut" or "copy" line, followed by the URL lines.
        EXPECT_EQ(data->data(QStringLiteral("x-special/gnome-copied-files")),
                  (cut ? QByteArrayLiteral("cut\n") : QByteArrayLiteral("copy\n")) + urls);
        // The KDE marker is "1" for a cut and "0" for a copy.
        EXPECT_EQ(data->data(QStringLiteral("application/x-kde-cutselection")),
                  cut ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
        EXPECT_EQ(data->data(QStringLiteral("text/plain")),
                  kPathsOut.join(QLatin1Char('\n')).toUtf8());
        // text/uri-list lines end in CRLF (RFC 2483).
        QByteArray uriList = urls;
        // uri-list uses CRLF; trimmed() on the read side lets the written data end with or without
        // a final CRLF.
        uriList.replace('\n', "\r\n");
        EXPECT_EQ(data->data(QStringLiteral("text/uri-list")).trimmed(), uriList);

        EXPECT_TRUE(HasFiles(data.get()));
        // Must be replaced, not appended to.
        QStringList paths{U("stale")};
        // The effect comes back from the markers alone, because AsBytes dropped everything else.
        EXPECT_EQ(ReadFiles(data.get(), paths), effect);
        EXPECT_EQ(paths, kPathsOut);
    }

    // An empty path list gives data with no formats at all, not empty ones.
    const std::unique_ptr<QMimeData> none(MakeFileMimeData({}, TDropEffect::Copy));
    EXPECT_TRUE(none->formats().isEmpty());
}

// Formats as another program writes them, with the effect and paths ReadFiles must return.
struct TForeignCase {
    const char* question;
    std::vector<std::pair<const char*, const char*>> formats;
    TDropEffect expected;
    QStringList paths;
};

// Data other programs put on the clipboard or into a drag.
TEST(FileDrop, ReadsWhatOtherProgramsWrite)
{
    const char* uriList = "text/uri-list";
    const char* gnome = "x-special/gnome-copied-files";
    const char* kde = "application/x-kde-cutselection";
    const char* text = "text/plain";
    // A cut is marked by the GNOME first line or by KDE "1", and otherwise a read is a copy. Only
    // file URLs with an empty or localhost host count, and uri-list comment lines are skipped. The
    // older GNOME case has no uri-list, so that format is read on its own. text/plain alone never
    // counts, and data with no local file reads as None even when marked as cut.
    const std::vector<TForeignCase> cases = {
        {"a GNOME cut",
         {{gnome, "cut\nfile:///qm-sample/u/a%20b.zip\nfile:///qm-sample/u/%E4%B8%AD"},
          {uriList, "file:///qm-sample/u/a%20b.zip\r\nfile:///qm-sample/u/%E4%B8%AD\r\n"}},
         TDropEffect::Move,
         {U("/qm-sample/u/a b.zip"), U("/qm-sample/u/中")}},
        {"a GNOME copy",
         {{gnome, "copy\nfile:///x"}, {uriList, "file:///x\r\n"}},
         TDropEffect::Copy,
         {U("/x")}},
        {"an older GNOME cut: the mark alone, with a last newline",
         {{gnome, "cut\nfile:///qm-sample/u/d/\n"}, {text, "/qm-sample/u/d/"}},
         TDropEffect::Move,
         {U("/qm-sample/u/d")}},
        {"a KDE cut", {{uriList, "file:///x\r\n"}, {kde, "1"}}, TDropEffect::Move, {U("/x")}},
        {"a KDE copy", {{uriList, "file:///x\r\n"}, {kde, "0"}}, TDropEffect::Copy, {U("/x")}},
        {"a bare uri-list, localhost host, a comment line",
         {{uriList, "# from a browser\r\nfile://localhost/srv/f\r\n"}},
         TDropEffect::Copy,
         {U("/srv/f")}},
        {"web links around a file: only the file",
         {{uriList, "http://example.com/a\r\nfile:///x\r\nftp://h/b\r\n"}},
         TDropEffect::Copy,
         {U("/x")}},
        {"another machine's file is no local file",
         {{uriList, "file://otherhost.invalid/x\r\n"}},
         TDropEffect::None,
         {}},
        {"text only", {{text, "/qm-sample/u/a.zip"}}, TDropEffect::None, {}},
        {"web links only, even marked as cut",
         {{uriList, "http://example.com/a.zip\r\n"}, {kde, "1"}},
         TDropEffect::None,
         {}},
        {"an empty uri-list", {{uriList, ""}}, TDropEffect::None, {}},
    };
    for (const TForeignCase& c : cases) {
        const std::unique_ptr<QMimeData> data = Make(c.formats);
        // HasFiles must agree with ReadFiles: true exactly when the effect is not None.
        EXPECT_EQ(HasFiles(data.get()), c.expected != TDropEffect::None) << c.question;
        QStringList paths{U("stale")};
        EXPECT_EQ(ReadFiles(data.get(), paths), c.expected) << c.question;
        EXPECT_EQ(paths, c.paths) << c.question;
    }
    QStringList paths{U("stale")};
    // Null data is handled: no files, None, and the stale entry cleared.
    EXPECT_FALSE(HasFiles(nullptr));
    EXPECT_EQ(ReadFiles(nullptr, paths), TDropEffect::None);
    EXPECT_TRUE(paths.isEmpty());
}

// The application's own clipboard (offscreen, within this process), reached by default.
TEST(FileDrop, ClipboardRoundTrip)
{
    // The clipboard exists only once the application object does.
    TestApp();
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);

    QStringList paths;
    // With no clipboard argument the application clipboard is used, which is why the later
    // explicit argument reaches the same data.
    CopyFilesToClipboard(kPathsIn);
    EXPECT_EQ(PasteFilesFromClipboard(paths), TDropEffect::Copy);
    EXPECT_EQ(paths, kPathsOut);
    // The plain text written alongside is the paths joined by LF, which other editors paste.
    EXPECT_EQ(clipboard->text(), kPathsOut.join(QLatin1Char('\n')));

    CutFilesToClipboard({U("/tmp/a b")}, clipboard);
    EXPECT_EQ(PasteFilesFromClipboard(paths, clipboard), TDropEffect::Move);
    EXPECT_EQ(paths, QStringList{U("/tmp/a b")});

    // Copying nothing leaves the cut in place.
    CopyFilesToClipboard({});
    EXPECT_EQ(PasteFilesFromClipboard(paths), TDropEffect::Move);

    // Path-like plain text replacing the files is not read as files, and the list is cleared.
    clipboard->setText(U("/tmp/a b"));
    EXPECT_EQ(PasteFilesFromClipboard(paths), TDropEffect::None);
    EXPECT_TRUE(paths.isEmpty());
}
