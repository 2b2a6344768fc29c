// Addresses as users, web pages and servers (redirections) give them: split, joined to a base,
// put in canonical form, and turned into the names of local files. The input is the address;
// when it holds a line feed, the text before it is a base and the text after it a reference
// to resolve against that base.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "net/url.h"

namespace
{

void CheckSplit(std::string_view url, unsigned flags)
{
    const TURLRec parts = SplitURL(url, flags);
    if (parts.Scheme == kSchemeFailed) {
        QM_FUZZ_CHECK(parts.SchemeName.empty() && parts.HostName.empty() && parts.Port == 0 &&
                      parts.UserName.empty() && parts.Password.empty() &&
                      parts.URLPath.empty() && parts.ExtraInfo.empty());
        return;
    }
    QM_FUZZ_CHECK(parts.Port >= 0 && parts.Port <= 65535);
    QM_FUZZ_CHECK(!parts.URLPath.empty());
    for (const std::string* text : {&parts.SchemeName, &parts.HostName, &parts.UserName,
                                    &parts.Password, &parts.URLPath, &parts.ExtraInfo}) {
        QM_FUZZ_CHECK(text->size() <= 4 * 512);
        // Only escapes that make valid UTF-8 are decoded: valid text stays valid.
        if (fuzz::IsValidUtf8(url))
            QM_FUZZ_CHECK(fuzz::IsValidUtf8(*text));
    }
    if (flags & kURLDecode) {
        // Decoding never makes a NUL (nor text the stored records could not keep).
        for (const std::string* text : {&parts.HostName, &parts.UserName, &parts.Password,
                                        &parts.URLPath, &parts.ExtraInfo})
            QM_FUZZ_CHECK(text->find('\0') == std::string::npos || url.find('\0') != url.npos);
    }
    (void)HostForHeader(parts.HostName, parts.Port, 80);
    (void)HostForHeader(parts.HostName, parts.Port, -1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = fuzz::AsText(data, size);
    const std::size_t split = text.find('\n');
    const std::string_view url = split == text.npos ? text : text.substr(0, split);
    const std::string_view relative =
        split == text.npos ? std::string_view() : text.substr(split + 1);

    CheckSplit(url, 0);
    CheckSplit(url, kURLDecode);
    (void)URLPathBytes(url);
    (void)IsSupportedURL(url);
    (void)URLFileName(url);
    (void)URLNameSource(url);
    (void)BaseName(url);
    (void)IsValidFileName(url);

    const std::string canonical = CanonicalizeURL(url);
    for (const char c : canonical)
        QM_FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F);
    QM_FUZZ_CHECK(CanonicalizeURL(canonical) == canonical);

    const std::string combined = CombineURL(url, relative);
    QM_FUZZ_CHECK(combined.size() <= 1024);
    if (!combined.empty())
        CheckSplit(combined, kURLDecode);
    const std::string reversed = CombineURL(relative, url);
    QM_FUZZ_CHECK(reversed.size() <= 1024);
    return 0;
}
