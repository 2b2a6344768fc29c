#include "platform/codepage.h"

#include <algorithm>
#include <cerrno>

#include <iconv.h>

namespace {

// The euro sign: GBK (and so code page 936) writes it as the single byte 0x80, which GB18030
// lacks (it has A2 E3 instead). Writing keeps the GBK byte; reading takes both.
constexpr std::string_view kEuroUtf8 = "\xE2\x82\xAC";
constexpr char kEuroCodePage = '\x80';

bool IsAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsUtf8Continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// One conversion direction over one iconv descriptor. Descriptors are cheap to open and may not
// be shared between threads, so each conversion opens its own.
class TConverter {
public:
    TConverter(const char* to, const char* from, bool fromUtf8)
        : m_cd(iconv_open(to, from)), m_fromUtf8(fromUtf8)
    {
    }
    ~TConverter()
    {
        if (IsOpen())
            iconv_close(m_cd);
    }
    TConverter(const TConverter&) = delete;
    TConverter& operator=(const TConverter&) = delete;

    [[nodiscard]] bool IsOpen() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Appends the conversion of `in` to `out`. A character that cannot be converted becomes
    // '?'; reading code page 936, the GBK euro byte 0x80 becomes the euro sign.
    void Append(std::string_view in, std::string& out)
    {
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        while (srcLeft > 0) {
            std::size_t used = out.size();
            out.resize(used + srcLeft * 4 + 8);
            char* dst = out.data() + used;
            std::size_t dstLeft = out.size() - used;
            const std::size_t r = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
            const int error = errno;
            out.resize(out.size() - dstLeft);
            if (r != static_cast<std::size_t>(-1) || error == E2BIG)
                continue;
            // EILSEQ or EINVAL: `src` stands at the character that failed.
            if (!m_fromUtf8 && *src == kEuroCodePage) {
                out += kEuroUtf8;
                ++src;
                --srcLeft;
                continue;
            }
            out += '?';
            ++src;
            --srcLeft;
            // A UTF-8 character that failed is replaced as a whole.
            while (m_fromUtf8 && srcLeft > 0 && IsUtf8Continuation(*src)) {
                ++src;
                --srcLeft;
            }
        }
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    }

private:
    iconv_t m_cd;
    bool m_fromUtf8;
};

} // namespace

std::string Utf8ToCodePage(std::string_view utf8)
{
    if (IsAscii(utf8))
        return std::string(utf8);
    TConverter converter("GB18030", "UTF-8", true);
    if (!converter.IsOpen())
        return std::string(utf8);
    std::string out;
    out.reserve(utf8.size() + 8);
    for (;;) {
        const std::size_t euro = utf8.find(kEuroUtf8);
        converter.Append(utf8.substr(0, euro), out);
        if (euro == std::string_view::npos)
            break;
        out += kEuroCodePage;
        utf8.remove_prefix(euro + kEuroUtf8.size());
    }
    return out;
}

std::string CodePageToUtf8(std::string_view codePage)
{
    if (IsAscii(codePage))
        return std::string(codePage);
    TConverter converter("UTF-8", "GB18030", false);
    if (!converter.IsOpen())
        return std::string(codePage);
    std::string out;
    out.reserve(codePage.size() * 2 + 8);
    converter.Append(codePage, out);
    return out;
}

std::size_t CodePageCharLength(std::string_view text, std::size_t pos)
{
    auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    auto isLead = [](unsigned c) { return c >= 0x81 && c <= 0xFE; };
    auto isDigit = [](unsigned c) { return c >= 0x30 && c <= 0x39; };
    const unsigned lead = byte(pos);
    if (!isLead(lead))
        return 1;
    const unsigned second = byte(pos + 1);
    if (isDigit(second))
        return isLead(byte(pos + 2)) && isDigit(byte(pos + 3)) ? 4 : 1;
    if (second >= 0x40 && second <= 0xFE && second != 0x7F)
        return 2;
    return 1;
}

std::size_t CodePageCutPoint(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    std::size_t pos = 0;
    while (pos < limit) {
        const std::size_t length = CodePageCharLength(text, pos);
        if (pos + length > limit)
            break;
        pos += length;
    }
    return pos;
}
