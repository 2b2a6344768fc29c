/*
 * Tests the link-harvest helpers on a flat list that holds a page address followed by address and
 * description pairs. The cases cover counting and building link records, resolving links against
 * the page or the first link, the duplicate key, the file name taken from an address, wildcard
 * masks, filter texts and the list built from ticked links. Each test feeds QStrings made from
 * UTF-8 literals, CJK and emoji included, and compares them against literal expectations. The
 * tables therefore also state the rules: which element counts, which case folds, and which links
 * are dropped.
 */
#include "intake/link_harvest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QString>
#include <QStringList>

namespace {

// fromUtf8 keeps the non-ASCII names in the tables intact, so a failure points at the helper under
// test rather than at the conversion.
QString Q(const char* text)
{
    return QString::fromUtf8(text);
}

QStringList List(std::initializer_list<const char*> items)
{
    QStringList list;
    for (const char* item : items)
        list << Q(item);
    return list;
}

// Both projections turn the results into std::string vectors, so that gtest can print a
// mismatching list in full.
std::vector<std::string> Addresses(const std::vector<THarvestLink>& links)
{
    std::vector<std::string> out;
    for (const THarvestLink& link : links)
        out.push_back(link.Address.toStdString());
    return out;
}

std::vector<std::string> Names(const std::vector<THarvestLink>& links)
{
    std::vector<std::string> out;
    for (const THarvestLink& link : links)
        out.push_back(link.FileName.toStdString());
    return out;
}

// The table amounts to (size - 1) / 2 with truncation: 0 or 1 element gives no pair, 4 gives 1
// because the trailing odd element is ignored, and 7 gives 3.
TEST(LinkHarvest, CountsOnlyFullPairsAfterThePage)
{
    const struct {
        int size;
        int links;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 2}, {6, 2}, {7, 3}};
    for (const auto& c : cases) {
        QStringList list;
        for (int i = 0; i < c.size; ++i)
            list << QStringLiteral("http://h/%1").arg(i);
        EXPECT_EQ(HarvestLinkCount(list), c.links) << c.size;
        // The count and the built vector are checked on the same list, so the two functions cannot
        // drift apart.
        EXPECT_EQ(static_cast<int>(HarvestLinks(list).size()), c.links) << c.size;
    }
}

// Arguments are page, first link and link; the rows cover relative, parent, root-relative,
// scheme-relative, absolute, query-only and dot-segment links.
TEST(LinkHarvest, ResolvesEachLinkAgainstThePage)
{
    const struct {
        const char* page;
        const char* first;
        const char* link;
        const char* resolved;
    } cases[] = {
        {"http://site/dir/page.html", "", "a.zip", "http://site/dir/a.zip"},
        {"http://site/dir/page.html", "", "../up/b.zip", "http://site/up/b.zip"},
        {"http://site/dir/page.html", "", "/top.zip", "http://site/top.zip"},
        {"http://site/dir/page.html", "", "//other/c.zip", "http://other/c.zip"},
        {"http://site/dir/page.html", "", "ftp://files/d.zip", "ftp://files/d.zip"},
        {"http://site/dir/page.html", "", "?q=1", "http://site/dir/page.html?q=1"},
        {"https://site/dir/", "", "sub/./e.zip", "https://site/dir/sub/e.zip"},
        // Escapes of letters are decoded, an escaped "/" stays.
        {"http://site/", "", "%41%2Fb.zip", "http://site/A%2Fb.zip"},
        // No page address: the first link is the base; an absolute link stands alone anyway.
        {"", "http://first/x/f.zip", "g.zip", "http://first/x/g.zip"},
        {"page.html", "relative.zip", "http://abs/h.zip", "http://abs/h.zip"},
        // Nothing to resolve against.
        {"", "relative.zip", "other.zip", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveLink(Q(c.page), Q(c.first), Q(c.link)).toStdString(), c.resolved)
            << c.page << " | " << c.link;
    // Past 1024 bytes a link does not resolve.
    const QString longLink = QString(1100, QLatin1Char('a')) + QStringLiteral(".zip");
    // 1100 letters plus ".zip" is well past the 1024-byte limit, and the result must be empty
    // rather than a truncated address.
    EXPECT_TRUE(ResolveLink(QStringLiteral("http://site/"), {}, longLink).isEmpty());
}

// Only the scheme and the host compare without case. User info, path, query and fragment keep
// their case, and a bracketed IPv6 host with a port keys like any other host.
TEST(LinkHarvest, DuplicateKeyFoldsOnlySchemeAndHost)
{
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"HTTP://Example.COM/a.zip", "http://example.com/a.zip", true},
        {"ftp://User@FILES.example:2121/x", "ftp://User@files.example:2121/x", true},
        {"http://[::1]:8080/x", "HTTP://[::1]:8080/x", true},
        {"http://h/A.zip", "http://h/a.zip", false},
        {"http://user@h/x", "http://User@h/x", false},
        {"http://h/x?Q=1", "http://h/x?q=1", false},
        {"http://h/x#Top", "http://h/x#top", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinkKey(Q(c.a)) == LinkKey(Q(c.b)), c.same) << c.a << " | " << c.b;
}

// Traced: pair 1 (a.zip) is kept as Number 1; pair 2 has the same key and is dropped; pair 3
// (A.zip) differs in path case and keeps Number 3; pair 4 is a folder; pair 5 (b.zip, "last")
// keeps Number 5; the odd twelfth element is ignored.
TEST(LinkHarvest, DropsDuplicatesAndUnresolvableLinksKeepingTheirNumbers)
{
    const QStringList list = List({
        "http://site/dir/page.html",
        "a.zip",
        "first",
        "HTTP://SITE/dir/a.zip",
        "same link, other case of scheme and host",
        "A.zip",
        "other path case",
        "http://site/dir/",
        "folder",
        "b.zip",
        "last",
        "odd element beyond the last pair",
    });
    const std::vector<THarvestLink> links = HarvestLinks(list);
    EXPECT_EQ(Addresses(links),
              (std::vector<std::string>{"http://site/dir/a.zip", "http://site/dir/A.zip",
                                        "http://site/dir/", "http://site/dir/b.zip"}));
    EXPECT_EQ(Names(links), (std::vector<std::string>{"a.zip", "A.zip", "index.html", "b.zip"}));
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[0].Number, 1);
    EXPECT_EQ(links[1].Number, 3);
    EXPECT_EQ(links[3].Number, 5);
    EXPECT_EQ(links[3].Description, QStringLiteral("last"));
}

TEST(LinkHarvest, FileNameIsTheLastDecodedPathSegment)
{
    const struct {
        const char* address;
        const char* name;
    } cases[] = {
        {"http://h/dir/a.tar.gz", "a.tar.gz"},
        {"http://h/dir/", "index.html"},
        {"http://h", "index.html"},
        {"http://h/get.php?file=x.zip", "get.php"},
        {"http://h/my%20file.zip", "my file.zip"},
        {"http://h/%E4%B8%8B%E8%BD%BD.zip", "下载.zip"},
        {"http://h/%ED%95%9C%EA%B8%80.zip", "한글.zip"},
        {"http://h/%F0%9F%98%80.mp3", "😀.mp3"},
        {"http://h/a%5Cb.zip", "b.zip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinkFileName(Q(c.address)).toStdString(), c.name) << c.address;
}

// The whole name must match, so a.zip.txt fails [ab]*.zip. "!" negates a set, a "]" placed first
// in a set is literal, an unclosed "[" is literal, and "*" matches the empty name while "?" does
// not.
TEST(LinkHarvest, MasksMatchTheWholeName)
{
    const struct {
        const char* mask;
        const char* name;
        bool match;
    } cases[] = {
        {"[ab]*.zip", "a.zip", true},
        {"[ab]*.zip", "b.zip", true},
        {"[ab]*.zip", "bravo.zip", true},
        {"[ab]*.zip", "c.zip", false},
        {"[ab]*.zip", "a.zip.txt", false},
        {"[a-c]?.zip", "c1.zip", true},
        {"[a-c]?.zip", "d1.zip", false},
        {"[!a]*", "b", true},
        {"[!a]*", "a", false},
        {"[]x]", "]", true},
        {"a[b", "a[b", true},
        {"*.?sp", "page.asp", true},
        {"*.?sp", "page.jsp", true},
        {"*.?sp", "page.sp", false},
        {"*.htm*", "index.html", true},
        {"*.*gz", "a.tar.gz", true},
        {"*.*gz", "b.tgz", true},
        {"*.*gz", "c.gzip", false},
        {"*.jp*g", "x.jpeg", true},
        {"*.jp*g", "x.jpg", true},
        {"*", "", true},
        {"?", "", false},
        {"*.ZIP", "a.zip", true},
        {"[A-C].zip", "b.zip", true},
        {"A.zip", "a.ZIP", true},
        // Only ASCII letters fold.
        {"Ü*", "ü.zip", false},
        {"ü*", "ü.zip", true},
        // Names outside GBK; "?" takes one character even outside the BMP.
        {"*.zip", "한글.zip", true},
        {"한*", "한글.zip", true},
        {"?.mp3", "😀.mp3", true},
        {"??.mp3", "😀.mp3", false},
        {"[😀😁].mp3", "😁.mp3", true},
        {"下载.*", "下载.zip", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesMask(Q(c.name), Q(c.mask)), c.match) << c.mask << " ~ " << c.name;
}

// The order matters: index 0 is the list-everything entry, and the later tests pick entries 1 and
// 2 by position.
TEST(LinkHarvest, FilterListsTheDialogsEntries)
{
    EXPECT_EQ(HarvestFilters(), List({"(All)", "*.htm* *.?sp *.txt *.doc *.cgi *.pl *.php*",
                                      "*.zip *.exe *.tar *.*gz *.arj *.lzh", "*.jp*g *.gif *.bmp",
                                      "*.wav *.mid* *.mp3", "*.mov *.avi *.mp*g", "*.swf"}));
}

// Entry 2 holds *.*gz, which takes a.tar.gz; entry 1 holds *.htm*, which takes b.htm; entry 0
// keeps both in their original order.
TEST(LinkHarvest, FilterEntry2ListsATarGzAndNotBHtm)
{
    const std::vector<THarvestLink> links =
        HarvestLinks(List({"http://site/", "a.tar.gz", "archive", "b.htm", "page"}));
    EXPECT_EQ(Names(FilterLinks(links, HarvestFilters()[2])), std::vector<std::string>{"a.tar.gz"});
    EXPECT_EQ(Names(FilterLinks(links, HarvestFilters()[1])), std::vector<std::string>{"b.htm"});
    EXPECT_EQ(Names(FilterLinks(links, HarvestFilters()[0])),
              (std::vector<std::string>{"a.tar.gz", "b.htm"}));
}

// An empty or blank filter lists everything, "(All)" does so only with that exact case, and a name
// is listed when any of the masks matches it.
TEST(LinkHarvest, FilterTexts)
{
    const struct {
        const char* filter;
        const char* name;
        bool listed;
    } cases[] = {
        {"", "anything", true},
        {"   ", "anything", true},
        {"(All)", "anything", true},
        {"(all)", "anything", false},
        {"*.zip *.exe", "setup.exe", true},
        {"*.zip;*.exe", "setup.exe", true},
        {"*.zip; *.exe", "a.zip", true},
        {"*.zip *.exe", "a.msi", false},
        {"[ab]*.zip", "c.zip", false},
        {"*.mp3", "index.html", false},
        {"index.*", "index.html", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesFilter(Q(c.name), Q(c.filter)), c.listed)
            << "'" << c.filter << "' ~ " << c.name;
    // Blanks, tabs and semicolons all separate masks, and the empty piece between ";;" is dropped.
    EXPECT_EQ(FilterMasks(Q(" *.zip\t*.exe;;*.rar ")), List({"*.zip", "*.exe", "*.rar"}));
}

// The result starts with the referer, followed by the address and description of each ticked link
// in the original order. A ticks vector shorter than the links, or an empty one, leaves the
// missing links unticked; {false, true} yields only b.zip.
TEST(LinkHarvest, ChosenListTakesOnlyTickedLinksInOrder)
{
    const std::vector<THarvestLink> links =
        HarvestLinks(List({"http://site/p.html", "a.zip", "A", "b.zip", "B", "c.zip", "C"}));
    const QString referer = QStringLiteral("http://site/p.html");
    const struct {
        std::vector<bool> ticked;
        QStringList list;
    } cases[] = {
        {{false, false, false}, List({"http://site/p.html"})},
        {{}, List({"http://site/p.html"})},
        {{true, false, true},
         List({"http://site/p.html", "http://site/a.zip", "A", "http://site/c.zip", "C"})},
        {{false, true}, List({"http://site/p.html", "http://site/b.zip", "B"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChosenTaskList(referer, links, c.ticked), c.list);
}

}  // namespace
