#include "net/url.h"

#include <ctime>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

std::string LocalNow(const char* format)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32] = {};
    return std::string(text, std::strftime(text, sizeof(text), format, &local));
}

bool AllDigits(const std::string& s)
{
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return !s.empty();
}

struct TCombineCase {
    const char* relative;
    const char* expected;
};

// Reference resolution examples against the base http://a/b/c/d;p?q: the normal ones and the
// abnormal ones (strict parsing, so "http:g" keeps its scheme).
const TCombineCase kCombineCases[] = {
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},
    // abnormal
    {"../../../g", "http://a/g"},
    {"../../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"},
    {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"},
    {"g#s/../x", "http://a/b/c/g#s/../x"},
    {"http:g", "http:g"},
};

TEST(CombineURL, ReferenceResolutionExamples)
{
    for (const auto& c : kCombineCases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(CombineURL("http://a/b/c/d;p?q", c.relative), c.expected);
    }
}

TEST(CombineURL, DecodesEscapesOnlyWhereTheResultNamesTheSameResource)
{
    const char* base = "http://h.example/dir/page.html";
    // Blanks and UTF-8 become characters (the request encodes them again).
    EXPECT_EQ(CombineURL(base, "a%20b%E4%B8%AD.zip"), "http://h.example/dir/a b\xE4\xB8\xAD.zip");
    EXPECT_EQ(CombineURL(base, "%7Euser/%41"), "http://h.example/dir/~user/A");
    // Decoding these would change the path, the query or the escapes themselves.
    EXPECT_EQ(CombineURL(base, "a%2Fb%3Fc%23d%25e"), "http://h.example/dir/a%2Fb%3Fc%23d%25e");
    // Escapes that are not UTF-8 (here GBK) stay as written.
    EXPECT_EQ(CombineURL(base, "%D6%D0.zip"), "http://h.example/dir/%D6%D0.zip");
    // Redirects to another scheme or host.
    EXPECT_EQ(CombineURL(base, "ftp://f.example/pub/x.zip"), "ftp://f.example/pub/x.zip");
    EXPECT_EQ(CombineURL("http://h.example", "x.zip"), "http://h.example/x.zip");
    EXPECT_EQ(CombineURL(base, "  /x.zip \r\n"), "http://h.example/x.zip");
}

TEST(CombineURL, FailsWithoutAnAbsoluteBaseOrWhenTooLong)
{
    EXPECT_EQ(CombineURL("/relative/base", "g"), "");
    EXPECT_EQ(CombineURL("", "g"), "");
    const std::string prefix = "http://h/";
    EXPECT_EQ(CombineURL(prefix, std::string(1024 - prefix.size(), 'a')).size(), 1024u);
    EXPECT_EQ(CombineURL(prefix, std::string(1025 - prefix.size(), 'a')), "");
}

struct TSplitCase {
    const char* question;
    const char* url;
    unsigned flags;
    TURLRec expected;
};

const TSplitCase kSplitCases[] = {
    {"are all parts found and decoded?",
     "http://us%20er:pa%20ss@Host.example:8080/a%20b/c.zip?x=%41#f", kURLDecode,
     {3, "http", "Host.example", 8080, "us er", "pa ss", "/a b/c.zip", "?x=A#f"}},
    {"are escapes kept without the decode flag?",
     "http://user:pa%20ss@h/a%20b?q", 0,
     {3, "http", "h", 80, "user", "pa%20ss", "/a%20b", "?q"}},
    {"does FTP get port 21?", "ftp://ftp.example.org/pub/", kURLDecode,
     {1, "ftp", "ftp.example.org", 21, "", "", "/pub/", ""}},
    {"does a missing path become /?", "https://h", kURLDecode,
     {4, "https", "h", 443, "", "", "/", ""}},
    {"is the scheme name kept as written?", "HTTP://h/x", kURLDecode,
     {3, "HTTP", "h", 80, "", "", "/x", ""}},
    {"is a local file URL split?", "file:///data/u/a%20b.txt", kURLDecode,
     {5, "file", "", 0, "", "", "/data/u/a b.txt", ""}},
    {"does an empty port give the default?", "http://h:/x", kURLDecode,
     {3, "http", "h", 80, "", "", "/x", ""}},
    {"is a bracketed host unwrapped?", "http://[::1]:81/x", kURLDecode,
     {3, "http", "::1", 81, "", "", "/x", ""}},
    {"does a bracketed host without a port get the default?", "ftp://[2001:db8::7]/pub/f",
     kURLDecode, {1, "ftp", "2001:db8::7", 21, "", "", "/pub/f", ""}},
    {"are the user part and the port of an IPv6 host told apart?",
     "ftp://bob:p:w@[2001:db8::7]:2121/f?x", kURLDecode,
     {1, "ftp", "2001:db8::7", 2121, "bob", "p:w", "/f", "?x"}},
    {"does a bracketed host end at its path?", "http://[::1]/a:b", kURLDecode,
     {3, "http", "::1", 80, "", "", "/a:b", ""}},
    {"is an escaped zone decoded?", "http://[fe80::1%25lo]:8080/", kURLDecode,
     {3, "http", "fe80::1%lo", 8080, "", "", "/", ""}},
    {"is a fragment without path extra info?", "http://h#top", kURLDecode,
     {3, "http", "h", 80, "", "", "/", "#top"}},
    {"is another scheme split with its name?", "gopher://h/1x", kURLDecode,
     {2, "gopher", "h", 70, "", "", "/1x", ""}},
    {"does an unknown scheme get -1?", "xyz://h/p", kURLDecode,
     {-1, "xyz", "h", 0, "", "", "/p", ""}},
    {"is %00 left escaped?", "http://h/a%00b", kURLDecode,
     {3, "http", "h", 80, "", "", "/a%00b", ""}},
    {"are non-UTF-8 escapes left escaped?", "http://h/%D6%D0%E4%B8%AD", kURLDecode,
     {3, "http", "h", 80, "", "", "/%D6%D0\xE4\xB8\xAD", ""}},
    {"are surrounding blanks ignored?", "  http://h/x\r\n", kURLDecode,
     {3, "http", "h", 80, "", "", "/x", ""}},
    // failures
    {"no scheme", "www.example.com/x", kURLDecode, {}},
    {"a path only", "/just/a/path", kURLDecode, {}},
    {"a query as a URL", "?url=http://m/f.zip", kURLDecode, {}},
    {"a scheme starting with a digit", "1http://h/", kURLDecode, {}},
    {"a port above 65535", "http://h:65536/", kURLDecode, {}},
    {"a port that is not a number", "http://h:8x/", kURLDecode, {}},
    {"a bracket that is never closed", "http://[::1:81/x", kURLDecode, {}},
    {"text between the bracket and the port", "http://[::1]81/x", kURLDecode, {}},
    {"a port above 65535 after a bracketed host", "http://[::1]:65536/", kURLDecode, {}},
    {"an empty text", "", kURLDecode, {}},
};

TEST(SplitURL, Cases)
{
    for (const auto& c : kSplitCases) {
        SCOPED_TRACE(c.question);
        TURLRec got;
        got.Port = 12345; // must be overwritten
        got.HostName = "stale";
        SplitURL(c.url, c.flags, got);
        EXPECT_EQ(got.Scheme, c.expected.Scheme);
        EXPECT_EQ(got.SchemeName, c.expected.SchemeName);
        EXPECT_EQ(got.HostName, c.expected.HostName);
        EXPECT_EQ(got.Port, c.expected.Port);
        EXPECT_EQ(got.UserName, c.expected.UserName);
        EXPECT_EQ(got.Password, c.expected.Password);
        EXPECT_EQ(got.URLPath, c.expected.URLPath);
        EXPECT_EQ(got.ExtraInfo, c.expected.ExtraInfo);
    }
}

TEST(SplitURL, PartsOfMoreThan512CharactersFail)
{
    const std::string host512(512, 'h');
    EXPECT_EQ(SplitURL("http://" + host512 + "/", kURLDecode).HostName, host512);
    EXPECT_EQ(SplitURL("http://" + host512 + "h/", kURLDecode).Scheme, 0);

    // Counted after decoding, and in characters rather than bytes.
    std::string escaped = "/";
    for (int i = 0; i < 511; ++i)
        escaped += "%41";
    EXPECT_EQ(SplitURL("http://h" + escaped, kURLDecode).URLPath.size(), 512u);
    EXPECT_EQ(SplitURL("http://h" + escaped, 0).Scheme, 0);
    std::string chinese = "/";
    for (int i = 0; i < 511; ++i)
        chinese += "\xE4\xB8\xAD";
    EXPECT_EQ(SplitURL("http://h" + chinese, kURLDecode).Scheme, 3);
    TURLRec failed = SplitURL("http://h" + chinese + "x", kURLDecode);
    EXPECT_EQ(failed.Scheme, 0);
    EXPECT_EQ(failed.Port, 0);
    EXPECT_EQ(failed.HostName, "");
    EXPECT_EQ(failed.URLPath, "");

    const std::string extra(512, 'q');
    EXPECT_EQ(SplitURL("http://h/?" + extra, kURLDecode).Scheme, 0);
    EXPECT_EQ(SplitURL("http://h/?" + extra.substr(1), kURLDecode).Scheme, 3);
}

TEST(URLPathBytes, DecodesEveryEscapeOfThePathOnce)
{
    struct TCase {
        const char* url;
        std::string bytes;
    };
    const TCase cases[] = {
        {"ftp://h/dir%20name/f%C3%BCr%20x.bin", "/dir name/f\xC3\xBCr x.bin"},
        {"ftp://h/%D6%D0.txt", "/\xD6\xD0.txt"},  // not UTF-8: SplitURL keeps these escapes
        {"ftp://h/100%25.txt", "/100%.txt"},
        {"ftp://h/100%2541.txt", "/100%41.txt"},
        {"ftp://h/a%0D%0Ab", "/a\r\nb"},
        {"ftp://h/a%00b", std::string("/a\0b", 4)},
        {"ftp://h/a%2fb%zz%4", "/a/b%zz%4"},  // incomplete escapes stay as written
        {"ftp://user:p%40ss@h:2121/f%41?x=%41#y", "/fA"},
        {"ftp://h", "/"},
        {"ftp://h:99999/f", ""},
        {"no scheme", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(URLPathBytes(c.url), c.bytes);
    }
    // No length limit: the bytes are what a server is asked for, not a stored part.
    std::string escaped = "/";
    for (int i = 0; i < 600; ++i)
        escaped += "%D6";
    EXPECT_EQ(URLPathBytes("ftp://h" + escaped), "/" + std::string(600, '\xD6'));
}

TEST(CanonicalizeURL, EncodesUnsafeCharactersAndResolvesDotSegments)
{
    EXPECT_EQ(CanonicalizeURL("http://h/a b/../c d.zip?q=x y"), "http://h/c%20d.zip?q=x%20y");
    EXPECT_EQ(CanonicalizeURL("/a/./b/../c"), "/a/c");
    EXPECT_EQ(CanonicalizeURL("/dir/\xE4\xB8\xAD.zip"), "/dir/%E4%B8%AD.zip");
    EXPECT_EQ(CanonicalizeURL("/a%20b%2Fc"), "/a%20b%2Fc");
    EXPECT_EQ(CanonicalizeURL("/100%"), "/100%25");
    EXPECT_EQ(CanonicalizeURL("/x\"<>\\^`{|}"), "/x%22%3C%3E%5C%5E%60%7B%7C%7D");
    EXPECT_EQ(CanonicalizeURL("/p?a=../b"), "/p?a=../b");
    EXPECT_EQ(CanonicalizeURL("http://h"), "http://h");
}

TEST(CombineURL, KeepsTheBracketsOfAnIPv6Host)
{
    EXPECT_EQ(CombineURL("http://[::1]:8080/a/b.html", "c.zip"), "http://[::1]:8080/a/c.zip");
    EXPECT_EQ(CombineURL("http://[::1]:8080/a/b.html", "//[2001:db8::1]/x"),
              "http://[2001:db8::1]/x");
    EXPECT_EQ(CombineURL("http://h/a", "ftp://[::1]/f"), "ftp://[::1]/f");
    EXPECT_EQ(CanonicalizeURL("http://[::1]:8080/a b/../c"), "http://[::1]:8080/c");
    EXPECT_EQ(CanonicalizeURL("http://[2001:db8::1]/x y"), "http://[2001:db8::1]/x%20y");
}

TEST(HostForHeader, Cases)
{
    struct TCase {
        const char* question;
        const char* host;
        int port;
        int defaultPort;
        const char* expected;
    };
    const TCase cases[] = {
        {"is a name on the default port bare?", "h.example", 80, 80, "h.example"},
        {"does another port follow a name?", "h.example", 8080, 80, "h.example:8080"},
        {"is an IPv4 address left unbracketed?", "127.0.0.1", 81, 80, "127.0.0.1:81"},
        {"is an IPv6 address bracketed on the default port?", "::1", 443, 443, "[::1]"},
        {"is an IPv6 address bracketed before its port?", "2001:db8::1", 8443, 443,
         "[2001:db8::1]:8443"},
        {"is a zone kept inside the brackets?", "fe80::1%lo", 80, 80, "[fe80::1%lo]"},
        {"is a host already in brackets left alone?", "[::1]", 21, 21, "[::1]"},
        {"does -1 as the default always add the port?", "::1", 21, -1, "[::1]:21"},
        {"is an empty host empty?", "", 80, 443, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        EXPECT_EQ(HostForHeader(c.host, c.port, c.defaultPort), c.expected);
    }
}

TEST(IsSupportedURL, ComparesTheFirstFourCharacters)
{
    EXPECT_TRUE(IsSupportedURL("http://h/"));
    EXPECT_TRUE(IsSupportedURL("HTTPS://h/"));
    EXPECT_TRUE(IsSupportedURL("Ftp://h/"));
    EXPECT_TRUE(IsSupportedURL("file:///x"));
    EXPECT_FALSE(IsSupportedURL("ftps://h/"));
    EXPECT_FALSE(IsSupportedURL("mailto:a@b"));
    EXPECT_FALSE(IsSupportedURL("ftp"));
    EXPECT_FALSE(IsSupportedURL(""));
}

TEST(URLFileName, IsTheLastSegmentOfTheDecodedPath)
{
    EXPECT_EQ(URLFileName("http://h/a/b%20c.zip?x=/y"), "b c.zip");
    EXPECT_EQ(URLFileName("http://h/dir/"), "");
    EXPECT_EQ(URLFileName("http://h"), "");
    EXPECT_EQ(URLFileName("http://h/a%5Cb.zip"), "b.zip");
    EXPECT_EQ(URLFileName("not a url"), "");
}

TEST(URLNameSource, PrefersAPathInTheQuery)
{
    EXPECT_EQ(URLNameSource("http://h/a/b.zip?x=1"), "/a/b.zip");
    // A query holding "/" cannot be split as a URL of its own, so the whole address is used,
    // from its last colon on; the file-name rule then takes its last segment.
    const std::string source = URLNameSource("http://h/get.php?file=/pub/a%20b.zip");
    EXPECT_EQ(source, "//h/get.php?file=/pub/a%20b.zip");
    TTempDir dir;
    const std::string folder = dir.Path().string() + "/";
    EXPECT_EQ(MakeLocalFileName(source, folder, ""), folder + "a%20b.zip");
    EXPECT_EQ(URLNameSource("just-a-name.zip"), "just-a-name.zip");
}

struct TNameCase {
    const char* urlPath;
    const char* contentType;
    const char* expected;
};

const TNameCase kNameCases[] = {
    {"/dir/", "", "index.htm"},
    {"/cgi/view.php", "text/html", "view.php.htm"},
    {"/pic.php", "image/gif", "pic.php.htm.gif"},
    {"/readme", "text/plain", "readme"},
    {"/readme", "text/html", "readme.htm"},
    {"/photo.JPEG", "image/jpeg", "photo.JPEG"},
    {"/photo.Jpe", "image/jpeg", "photo.Jpe"},
    {"/photo.png", "image/jpeg", "photo.png.jpg"},
    {"/page.HTML", "text/html", "page.HTML"},
    {"/x.ASP", "", "x.ASP.htm"},
    {"/x.jsp", "", "x.jsp.htm"},
    {"/x.cgi", "", "x.cgi.htm"},
    {"/x.pl", "", "x.pl.htm"},
    {"/x.perl", "", "x.perl.htm"},
    {"/x.php3", "", "x.php3.htm"},
    {"/x.php4", "", "x.php4"},
    {"/x.p", "", "x.p"},
    {"/x.sp", "", "x.sp"},
    {"/a.gif", "image/gif", "a.gif"},
    {"/a", "image/bmp", "a.bmp"},
    {"/a", "Text/HTML", "a"},
    {"/a", "application/zip", "a"},
    {"/d\\e:f.zip", "", "f.zip"},
    {"bare.txt", "", "bare.txt"},
};

TEST(MakeLocalFileName, NameRules)
{
    TTempDir dir;
    const std::string folder = dir.Path().string() + "/";
    for (const auto& c : kNameCases) {
        SCOPED_TRACE(std::string(c.urlPath) + " " + c.contentType);
        EXPECT_EQ(MakeLocalFileName(c.urlPath, folder, c.contentType), folder + c.expected);
    }
}

TEST(MakeLocalFileName, GeneratedNames)
{
    TTempDir dir;
    const std::string folder = dir.Path().string() + "/";
    const std::string date = LocalNow("%y%m%d");

    // No name and a known type: a time stamp.
    std::string stamped = MakeLocalFileName("", folder, "text/html");
    ASSERT_EQ(stamped.size(), folder.size() + 12 + 4);
    EXPECT_TRUE(AllDigits(stamped.substr(folder.size(), 12)));
    EXPECT_EQ(stamped.substr(folder.size() + 12), ".htm");

    // A name without a base: the date, then [1].dat when that is taken.
    EXPECT_EQ(MakeLocalFileName("/.profile", folder, ""), folder + date + ".dat");
    EXPECT_EQ(MakeLocalFileName("", folder, ""), folder + date + ".dat");
    ASSERT_TRUE(WriteFileBytes(folder + date + ".dat", "x"));
    EXPECT_EQ(MakeLocalFileName("/.profile", folder, ""), folder + "[1].dat");
}

TEST(MakeLocalFileName, AvoidsExistingFilesFoldersAndPartialFiles)
{
    TTempDir dir;
    const std::string folder = dir.Path().string() + "/";
    ASSERT_TRUE(WriteFileBytes(folder + "index.htm", "x"));
    EXPECT_EQ(MakeLocalFileName("/dir/", folder, ""), folder + "index[1].htm");

    // A download in progress holds name + "%".
    ASSERT_TRUE(WriteFileBytes(folder + "f.zip%", "x"));
    EXPECT_EQ(MakeLocalFileName("/f.zip", folder, ""), folder + "f[1].zip");
    ASSERT_TRUE(WriteFileBytes(folder + "f[1].zip", "x"));
    ASSERT_TRUE(WriteFileBytes(folder + "f[2].zip%", "x"));
    EXPECT_EQ(MakeLocalFileName("/f.zip", folder, ""), folder + "f[3].zip");

    ASSERT_TRUE(WriteFileBytes(folder + "a.tar.gz", "x"));
    EXPECT_EQ(MakeLocalFileName("/a.tar.gz", folder, ""), folder + "a.tar[1].gz");

    std::filesystem::create_directory(folder + "taken");
    EXPECT_EQ(MakeLocalFileName("/taken", folder, ""), folder + "taken[1]");
}

TEST(BaseName, StripsFolderAndExtension)
{
    EXPECT_EQ(BaseName("/down/a.tar.gz"), "a.tar");
    EXPECT_EQ(BaseName("/down.d/readme"), "readme");
    EXPECT_EQ(BaseName("/down/.profile"), "");
    EXPECT_EQ(BaseName("name"), "name");
    EXPECT_EQ(BaseName(""), "");
}

TEST(TimeStampName, HasTwelveDigits)
{
    std::string stamp = TimeStampName();
    EXPECT_EQ(stamp.size(), 12u);
    EXPECT_TRUE(AllDigits(stamp));
    EXPECT_EQ(stamp.substr(0, 6), LocalNow("%y%m%d"));
}

TEST(UniqueFolderName, NumbersTakenFolders)
{
    TTempDir dir;
    const std::string base = dir.Path().string() + "/New";
    EXPECT_EQ(UniqueFolderName(base), base);
    std::filesystem::create_directory(base);
    std::filesystem::create_directory(base + "(1)");
    EXPECT_EQ(UniqueFolderName(base), base + "(2)");
    // Only folders count.
    ASSERT_TRUE(WriteFileBytes(dir.Path().string() + "/File", "x"));
    EXPECT_EQ(UniqueFolderName(dir.Path().string() + "/File"), dir.Path().string() + "/File");
}

struct TValidCase {
    const char* question;
    const char* name;
    bool valid;
};

const TValidCase kValidCases[] = {
    {"is an empty name refused?", "", false},
    {"is a backslash refused?", "a\\b", false},
    {"is a slash refused?", "a/b", false},
    {"is a colon refused?", "a:b", false},
    {"is an asterisk refused?", "a*", false},
    {"is a question mark refused?", "a?", false},
    {"is a double quote refused?", "\"a\"", false},
    {"is a less-than sign refused?", "a<", false},
    {"is a greater-than sign refused?", "a>", false},
    {"is a vertical bar refused?", "a|b", false},
    {"is a plain name accepted?", "setup.exe", true},
    {"is a trailing blank accepted?", "notes ", true},
    {"are Chinese characters accepted?", "\xE4\xB8\xAD\xE6\x96\x87.txt", true},
    {"is a control character accepted?", "a\tb", true},
};

TEST(IsValidFileName, Cases)
{
    for (const auto& c : kValidCases) {
        SCOPED_TRACE(c.question);
        EXPECT_EQ(IsValidFileName(c.name), c.valid);
    }
}

} // namespace
