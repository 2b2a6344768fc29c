/*
 * Tests for the intake that turns dragged or pasted MIME data into a link address and a title. The
 * first test runs a table of payloads through DoGetData: Mozilla URL data, uri-lists, local .url
 * and .desktop shortcuts, and plain text. It counts a case as accepted only when IsSupportedURL
 * also passes the address. Two more tests check ReadUrlFile on raw shortcut bytes and
 * PasteFromMimeData on clipboard contents. The last sends drag enter, move and drop events to a
 * widget carrying a TDropURLTarget and checks the chosen action and the queued handler call.
 * Outputs start as "stale", so each expectation also shows whether a call overwrites or clears
 * them.
 */
#include "intake/url_drop_target.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "net/url.h"
#include "platform/codepage.h"
#include "tests/qt_support/qt_test.h"
#include "tests/support/temp_dir.h"

namespace {

// Converts UTF-8 to QString; the file names and addresses below hold Hangul, Han characters and
// emoji, which a Latin-1 conversion would mangle.
QString Q(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

// text/x-moz-url as browsers write it: UTF-16 in the host's byte order.
QByteArray MozUrl(const QString& text)
{
    // Copies the raw UTF-16 code units, two bytes each in memory order, with no byte order mark;
    // for example "ab" gives 4 bytes. The case that needs a mark prepends it by hand.
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

QString FileUrl(const std::string& path)
{
    // FullyEncoded percent-encodes the non-ASCII path characters, so the uri-list bytes built from
    // this are plain ASCII.
    return QUrl::fromLocalFile(Q(path)).toString(QUrl::FullyEncoded);
}

// Each test gets its own temporary folder; the shortcut files written into it are removed with the
// fixture.
class UrlDropTargetTest : public ::testing::Test {
protected:
    // Writes `bytes` as `name` in the test folder and returns its path.
    std::string File(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_dir.File(name);
        // EXPECT rather than ASSERT, so a failed write is reported while the path still comes back
        // and the case runs to show its own failure.
        EXPECT_TRUE(WriteFileBytes(path, bytes)) << path;
        return path;
    }

    // Binds the shared application object before any widget, event or clipboard call below runs.
    QApplication& m_app = TestApp();
    TTempDir m_dir;
};

// One drop case: Accepted is the expected value of found && IsSupportedURL. URL and Title are
// compared only when Accepted is true.
struct TDropCase {
    const char* Name;
    std::function<void(QMimeData&)> Fill;
    bool Accepted;
    QString URL;
    QString Title;
};

TEST_F(UrlDropTargetTest, WhatBrowsersFileManagersAndEditorsOfferGivesTheLinkAndItsTitle)
{
    // The name has Hangul and an emoji, which code page 936 cannot hold; the expected title is the
    // name without its ".url" extension, kept intact.
    const std::string shortcut =
        File("안녕 😀 下载.url", "[InternetShortcut]\r\nURL=http://example.com/x.exe\r\n");
    // Newer Windows versions write a property section first; the text is code page 936.
    const std::string gbkShortcut =
        File("资料.URL",
             Utf8ToCodePage("[{000214A0-0000-0000-C000-000000000046}]\r\nProp3=19,11\r\n"
                            "[InternetShortcut]\r\nIDList=\r\nurl = ftp://例子.cn/下载/文件.zip\r\n"
                            "HotKey=0\r\n"));
    // The expected address turns the "\s" escape into a space ("a b.html"). The expected title is
    // the plain Name, not the Name[zh_CN] entry.
    const std::string link =
        File("page.desktop", "[Desktop Entry]\nVersion=1.0\nType=Link\nName=Example Page\n"
                             "Name[zh_CN]=示例页\nIcon=text-html\n"
                             "URL=https://example.com/a\\sb.html\n");
    // With no Name key, the expected title falls back to the file name without ".desktop", "无名 ☃".
    const std::string unnamedLink =
        File("无名 ☃.desktop", "[Desktop Entry]\nType=Link\nURL=http://example.com/\n");
    // An Application entry carries a URL key too, yet the table expects it not to be accepted.
    const std::string application =
        File("editor.desktop", "[Desktop Entry]\nType=Application\nName=Editor\n"
                               "Exec=editor %U\nURL=http://example.com/app\n");
    const std::string notes = File("notes.txt", "http://example.com/in-a-text-file\n");
    // These two .url files break the section/key rule in two ways: the key is missing, or it sits
    // under another section. Both are expected to be rejected.
    const std::string noKey = File("broken.url", "[InternetShortcut]\r\nIconIndex=0\r\n");
    const std::string otherSection =
        File("other.url", "[Elsewhere]\r\nURL=http://example.com/wrong\r\n");

    const QString moz = QStringLiteral("text/x-moz-url");
    const QString uris = QStringLiteral("text/uri-list");
    // Several cases offer more than one format; the expectations show which format supplies the
    // address and which the title.
    const std::vector<TDropCase> cases = {
        {"moz-url with a title",
         [&](QMimeData& d) {
             // All three formats give the same address; only the moz-url data holds a title, and
             // that title is expected.
             d.setData(moz, MozUrl(QStringLiteral("https://example.com/a.zip\nExample 文件 한글")));
             d.setData(uris, "https://example.com/a.zip\r\n");
             d.setText(QStringLiteral("https://example.com/a.zip"));
         },
         true, QStringLiteral("https://example.com/a.zip"), QStringLiteral("Example 文件 한글")},
        {"moz-url with a byte order mark, CR LF and NUL padding",
         [&](QMimeData& d) {
             // FF FE is a little-endian byte order mark. The expected result drops the mark, the
             // CR and the trailing NULs from both address and title.
             QByteArray bytes("\xFF\xFE", 2);
             bytes += MozUrl(QStringLiteral("http://example.com/b\r\nB page\r\n"));
             bytes += QByteArray(4, '\0');
             d.setData(moz, bytes);
         },
         true, QStringLiteral("http://example.com/b"), QStringLiteral("B page")},
        {"moz-url without a title",
         [&](QMimeData& d) { d.setData(moz, MozUrl(QStringLiteral("http://example.com/c"))); },
         true, QStringLiteral("http://example.com/c"), QStringLiteral("http://example.com/c")},
        {"moz-url in UTF-8",
         [&](QMimeData& d) { d.setData(moz, "http://example.com/d\nD \xE2\x98\x83"); }, true,
         QStringLiteral("http://example.com/d"), QStringLiteral("D ☃")},
        {"uri-list http", [&](QMimeData& d) { d.setData(uris, "http://example.com/e.iso\r\n"); },
         true, QStringLiteral("http://example.com/e.iso"),
         QStringLiteral("http://example.com/e.iso")},
        {"uri-list with comment lines",
         [&](QMimeData& d) {
             // The "#" comment lines and the blank line are skipped, and only the first address
             // (the ftp one) is expected; the second is ignored.
             d.setData(uris, "# from a page\r\n\r\n#another\r\nftp://example.com/pub/f.iso\r\n"
                             "http://example.com/second\r\n");
         },
         true, QStringLiteral("ftp://example.com/pub/f.iso"),
         QStringLiteral("ftp://example.com/pub/f.iso")},
        {"a local .url file, name outside GBK",
         [&](QMimeData& d) {
             // setUrls stores the file as text/uri-list; the path as text sits beside it, as a
             // file manager offers it.
             d.setUrls({QUrl::fromLocalFile(Q(shortcut))});
             d.setText(Q(shortcut));
         },
         true, QStringLiteral("http://example.com/x.exe"), QStringLiteral("안녕 😀 下载")},
        {"a .URL file in code page 936 behind a property section, via file://localhost",
         [&](QMimeData& d) {
             // A file URL naming the host "localhost" is still expected to be read as the local
             // file behind it.
             QUrl url = QUrl::fromLocalFile(Q(gbkShortcut));
             url.setHost(QStringLiteral("localhost"));
             d.setData(uris, url.toEncoded() + "\r\n");
         },
         true, QStringLiteral("ftp://例子.cn/下载/文件.zip"), QStringLiteral("资料")},
        {"a .desktop Link file", [&](QMimeData& d) { d.setData(uris, FileUrl(link).toUtf8()); },
         true, QStringLiteral("https://example.com/a b.html"), QStringLiteral("Example Page")},
        {"a .desktop Link file without a name",
         [&](QMimeData& d) { d.setData(uris, FileUrl(unnamedLink).toUtf8()); }, true,
         QStringLiteral("http://example.com/"), QStringLiteral("无名 ☃")},
        {"a .desktop Application file",
         [&](QMimeData& d) {
             // The file's own address offered as text does not make an Application entry
             // acceptable.
             d.setData(uris, FileUrl(application).toUtf8());
             d.setText(FileUrl(application));
         },
         false,
         {},
         {}},
        {"a file that is not a link, its address as text beside it",
         [&](QMimeData& d) {
             // A non-shortcut file is not opened for a link; its file: address as text is also
             // expected not to be accepted.
             d.setData(uris, FileUrl(notes).toUtf8());
             d.setText(FileUrl(notes));
         },
         false,
         {},
         {}},
        {"a .url file without a URL key",
         [&](QMimeData& d) { d.setData(uris, FileUrl(noKey).toUtf8()); },
         false,
         {},
         {}},
        {"a .url file with the key in another section",
         [&](QMimeData& d) { d.setData(uris, FileUrl(otherSection).toUtf8()); },
         false,
         {},
         {}},
        {"a .url file that is gone",
         [&](QMimeData& d) { d.setData(uris, FileUrl(m_dir.File("gone.url")).toUtf8()); },
         false,
         {},
         {}},
        {"plain text with an http address",
         [&](QMimeData& d) { d.setText(QStringLiteral("  http://example.com/页面?q=1 \n")); }, true,
         QStringLiteral("http://example.com/页面?q=1"),
         QStringLiteral("http://example.com/页面?q=1")},
        {"plain text with an FTP address in capitals",
         [&](QMimeData& d) { d.setText(QStringLiteral("FTP://EXAMPLE.COM/F.ISO")); }, true,
         QStringLiteral("FTP://EXAMPLE.COM/F.ISO"), QStringLiteral("FTP://EXAMPLE.COM/F.ISO")},
        {"plain text of several lines: the first",
         [&](QMimeData& d) {
             // Only the first line of multi-line text is expected as the address and title.
             d.setText(QStringLiteral("https://example.com/1\nhttps://example.com/2"));
         },
         true, QStringLiteral("https://example.com/1"), QStringLiteral("https://example.com/1")},
        {"plain text starting with mailto:",
         [&](QMimeData& d) { d.setText(QStringLiteral("mailto:someone@example.com")); },
         false,
         {},
         {}},
        {"plain text that is no address",
         [&](QMimeData& d) { d.setText(QStringLiteral("just some words")); },
         false,
         {},
         {}},
        {"no link format at all",
         [&](QMimeData& d) { d.setData(QStringLiteral("application/octet-stream"), "http://x"); },
         false,
         {},
         {}},
    };
    // Binary data holding an address-like string is still not a link format.
    QMimeData binary;
    binary.setData(QStringLiteral("application/octet-stream"), "http://x");
    EXPECT_FALSE(HasValidFormats(&binary));

    for (const TDropCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QMimeData data;
        c.Fill(data);
        // Seeded so that a call that leaves the outputs untouched shows up as "stale".
        QString url = QStringLiteral("stale");
        QString title = QStringLiteral("stale");
        const bool found = DoGetData(&data, url, title);
        if (found) {
            // Whatever DoGetData reads, HasValidFormats must also report as present.
            EXPECT_TRUE(HasValidFormats(&data));
        }
        // Offered only for what the drop-effect test takes.
        const bool accepted = found && IsSupportedURL(url.toStdString());
        EXPECT_EQ(accepted, c.Accepted);
        if (c.Accepted) {
            EXPECT_EQ(url, c.URL);
            EXPECT_EQ(title, c.Title);
        }
        // A miss must clear both outputs, not leave the seeded values.
        if (!found) {
            EXPECT_TRUE(url.isEmpty());
            EXPECT_TRUE(title.isEmpty());
        }
    }
    QString url;
    QString title;
    // A null MIME pointer is refused by both calls.
    EXPECT_FALSE(HasValidFormats(nullptr));
    EXPECT_FALSE(DoGetData(nullptr, url, title));
}

TEST_F(UrlDropTargetTest, AShortcutIsReadByItsKeyInItsSection)
{
    // Found is ReadUrlFile's expected return; URL is compared even on a miss, so a miss must leave
    // it empty.
    struct TCase {
        const char* Name;
        std::string Bytes;
        bool Found;
        QString URL;
    };
    // Between them the cases require: only the first '=' splits key from value; a UTF-8 mark and
    // CR are removed; section and key names match in any letter case; the key may follow others;
    // it must sit under the section and be non-empty.
    const TCase cases[] = {
        {"first line the section, second the key", "[InternetShortcut]\nURL=http://a/b=c\n", true,
         QStringLiteral("http://a/b=c")},
        {"UTF-8 byte order mark and CR LF",
         "\xEF\xBB\xBF[InternetShortcut]\r\nURL=http://a/\xE4\xB8\x8B\r\n", true,
         QStringLiteral("http://a/下")},
        {"section name in other letter case", "[internetshortcut]\nUrl=https://a/\n", true,
         QStringLiteral("https://a/")},
        {"the key after others", "[InternetShortcut]\nWorkingDirectory=C:\\\nURL=ftp://a/\n", true,
         QStringLiteral("ftp://a/")},
        {"no section", "URL=http://a/\n", false, {}},
        {"empty value", "[InternetShortcut]\nURL=\n", false, {}},
        {"empty file", "", false, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QString url = QStringLiteral("stale");
        // Every case rewrites the same "s.url", so each read sees only its own bytes.
        EXPECT_EQ(ReadUrlFile(Q(File("s.url", c.Bytes)), url), c.Found);
        EXPECT_EQ(url, c.URL);
    }
    QString url;
    // A file that does not exist is a miss.
    EXPECT_FALSE(ReadUrlFile(Q(m_dir.File("missing.url")), url));
}

// Paste needs a link format: text alone or copied files give nothing.
TEST_F(UrlDropTargetTest, TheClipboardHoldsALinkOnlyWithALinkFormat)
{
    const std::string notes = File("n.txt", "x");
    struct TCase {
        const char* Name;
        std::function<void(QMimeData&)> Fill;
        bool Found;
        QString URL;
        QString Title;
    };
    // In the first case the trimmed text wins over the moz-url address for the link, but the title
    // still comes from moz-url. Unlike a drop, a uri-list paste without a title leaves the title
    // empty.
    const TCase cases[] = {
        {"a copied link: the text, the title",
         [](QMimeData& d) {
             d.setData(QStringLiteral("text/x-moz-url"),
                       MozUrl(QStringLiteral("http://example.com/a\nA 页")));
             d.setText(QStringLiteral(" http://example.com/a?from=text "));
         },
         true, QStringLiteral("http://example.com/a?from=text"), QStringLiteral("A 页")},
        {"a uri-list without text",
         [](QMimeData& d) {
             d.setData(QStringLiteral("text/uri-list"), "http://example.com/b\r\n");
         },
         true,
         QStringLiteral("http://example.com/b"),
         {}},
        {"copied files",
         [&](QMimeData& d) {
             d.setUrls({QUrl::fromLocalFile(Q(notes))});
             d.setText(Q(notes));
         },
         false,
         {},
         {}},
        {"text alone",
         [](QMimeData& d) { d.setText(QStringLiteral("http://example.com/c")); },
         false,
         {},
         {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QMimeData data;
        c.Fill(data);
        QString url = QStringLiteral("stale");
        QString title = QStringLiteral("stale");
        EXPECT_EQ(PasteFromMimeData(&data, url, title), c.Found);
        // Both outputs are compared even on a miss, so a miss must clear them.
        EXPECT_EQ(url, c.URL);
        EXPECT_EQ(title, c.Title);
    }
}

TEST_F(UrlDropTargetTest, AWidgetOffersTheDropAsALinkOnlyForSupportedAddressesAndHandsItOver)
{
    QWidget widget;
    std::vector<std::pair<QString, QString>> dropped;
    // Created on the heap and deleted by hand at the end, so the last part can check the widget
    // once the target is gone.
    auto* target = new TDropURLTarget(&widget, [&](const QString& url, const QString& title) {
        dropped.emplace_back(url, title);
    });
    // Constructing the target turns on drop acceptance for the widget.
    EXPECT_TRUE(widget.acceptDrops());

    const Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    struct TCase {
        const char* Name;
        QString Text;
        Qt::DropActions Possible;
        Qt::DropAction Action;  // IgnoreAction: refused
    };
    // Action is the expected choice: Link when the source allows it, otherwise Copy; a move-only
    // source and an unsupported scheme are refused.
    const TCase cases[] = {
        {"a web address, any action", QStringLiteral("https://example.com/f"), all, Qt::LinkAction},
        {"a source that cannot link gets a copy", QStringLiteral("ftp://example.com/f"),
         Qt::CopyAction | Qt::MoveAction, Qt::CopyAction},
        {"never a move", QStringLiteral("http://example.com/f"), Qt::MoveAction, Qt::IgnoreAction},
        {"mailto is refused", QStringLiteral("mailto:a@example.com"), all, Qt::IgnoreAction},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QMimeData data;
        data.setText(c.Text);
        // Enter accepts and picks the action; move and drop below must agree with it.
        QDragEnterEvent enter(QPoint(1, 1), c.Possible, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&widget, &enter);
        EXPECT_EQ(enter.isAccepted(), c.Action != Qt::IgnoreAction);
        if (c.Action != Qt::IgnoreAction) {
            EXPECT_EQ(enter.dropAction(), c.Action);
        }
        QDragMoveEvent move(QPoint(2, 2), c.Possible, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&widget, &move);
        EXPECT_EQ(move.isAccepted(), c.Action != Qt::IgnoreAction);

        QDropEvent drop(QPointF(2, 2), c.Possible, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&widget, &drop);
        EXPECT_EQ(drop.isAccepted(), c.Action != Qt::IgnoreAction);
        // The handler runs after the drop was answered.
        EXPECT_TRUE(dropped.empty());
        // Running the event queue delivers the handler call that the drop posted.
        QCoreApplication::processEvents();
        if (c.Action != Qt::IgnoreAction) {
            // ASSERT stops this case if the handler ran other than once, before front() is read.
            ASSERT_EQ(dropped.size(), 1u);
            EXPECT_EQ(dropped.front().first, c.Text);
            // For plain text the title equals the address, as in the drop table.
            EXPECT_EQ(dropped.front().second, c.Text);
            // The target also keeps the last dropped address for its owner.
            EXPECT_EQ(target->URL(), c.Text);
        } else {
            EXPECT_TRUE(dropped.empty());
        }
        // Cleared so that each case sees only its own handler calls.
        dropped.clear();
    }

    // The owner may narrow the test, e.g. to web addresses only.
    target->SetOnGetDropEffect(
        [](const QString& url) { return url.startsWith(QStringLiteral("https:")); });
    // The replaced test refuses ftp even though IsSupportedURL took the same address in the table
    // above.
    QMimeData ftp;
    ftp.setText(QStringLiteral("ftp://example.com/f"));
    QDragEnterEvent enter(QPoint(1, 1), all, &ftp, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &enter);
    EXPECT_FALSE(enter.isAccepted());

    // Gone first: the widget's own handlers see the drags again.
    delete target;
    // A plain QWidget ignores drag enter by default, so an https address is now refused.
    QMimeData web;
    web.setText(QStringLiteral("https://example.com/f"));
    QDragEnterEvent after(QPoint(1, 1), all, &web, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &after);
    EXPECT_FALSE(after.isAccepted());
}

}  // namespace
