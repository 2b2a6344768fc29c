/*
 * Turns the pair list handed over from a web page into resolved, de-duplicated links and filters
 * them by file-name masks. HarvestLinks resolves each address against the page or the first link
 * and drops a link whose LinkKey was already met. It names each link with LinkFileName.
 * FilterLinks keeps the names that MatchesFilter accepts; each mask is split into tokens by
 * Tokenize and matched with backtracking on the last star. ChosenTaskList builds the list back in
 * the same form from the ticked links.
 */
#include "intake/link_harvest.h"

#include <string>
#include <utility>

#include <QRegularExpression>
#include <QSet>

#include "net/url.h"

namespace {

// Decodes the bytes as UTF-8 over the string's full size rather than up to a terminator.
QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "name:" at the start (after leading blanks), name = letter, then letters, digits, "+-.".
bool HasScheme(const QString& address)
{
    const QString text = address.trimmed();
    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool letter = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                            (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        const bool other = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                           c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.');
        if (letter || (i > 0 && other))
            continue;
        break;
    }
    return i > 0 && i < text.size() && text[i] == QLatin1Char(':');
}

// Only A-Z fold; every other code point, non-ASCII letters included, comes back unchanged.
// UpperAscii mirrors it for a-z.
char32_t FoldAscii(char32_t c)
{
    return (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c;
}

char32_t UpperAscii(char32_t c)
{
    return (c >= U'a' && c <= U'z') ? c - (U'a' - U'A') : c;
}

// One step of a mask: a run of any characters, one character, a set, or a literal.
struct TMaskToken {
    enum class TKind { Star, Any, Set, Literal } Kind = TKind::Literal;
    char32_t Literal = 0;
    bool Negated = false;
    std::vector<std::pair<char32_t, char32_t>> Ranges;

    // A literal compares after folding both sides, so 'E' matches 'e'.
    [[nodiscard]] bool Matches(char32_t c) const
    {
        switch (Kind) {
        case TKind::Star:
        case TKind::Any: return true;
        case TKind::Literal: return FoldAscii(c) == FoldAscii(Literal);
        case TKind::Set: break;
        }
        // A set holds when any range contains the character as written, folded down or raised up:
        // "[a-c]" takes 'B' through its folded 'b', and "[A-C]" takes 'b' through 'B'.
        bool in = false;
        for (const auto& [low, high] : Ranges) {
            for (const char32_t form : {c, FoldAscii(c), UpperAscii(c)}) {
                if (form >= low && form <= high)
                    in = true;
            }
        }
        // Negation flips the result, so "[!0-9]" holds for every non-digit.
        return in != Negated;
    }
};

std::vector<TMaskToken> Tokenize(const std::u32string& mask)
{
    std::vector<TMaskToken> tokens;
    for (size_t i = 0; i < mask.size(); ++i) {
        TMaskToken token;
        const char32_t c = mask[i];
        if (c == U'*') {
            token.Kind = TMaskToken::TKind::Star;
        } else if (c == U'?') {
            token.Kind = TMaskToken::TKind::Any;
        } else if (c == U'[') {
            size_t j = i + 1;
            if (j < mask.size() && mask[j] == U'!') {
                token.Negated = true;
                ++j;
            }
            const size_t first = j;
            bool closed = false;
            while (j < mask.size()) {
                // A ']' at `first` is the set's first member, not its end, so "[]x]" is the set of
                // ']' and 'x'.
                if (mask[j] == U']' && j > first) {
                    closed = true;
                    break;
                }
                const char32_t low = mask[j];
                // A '-' between two characters makes a range; before a ']' it stays a member, so
                // "[a-]" has members 'a' and '-'.
                if (j + 2 < mask.size() && mask[j + 1] == U'-' && mask[j + 2] != U']') {
                    token.Ranges.emplace_back(low, mask[j + 2]);
                    j += 3;
                } else {
                    token.Ranges.emplace_back(low, low);
                    ++j;
                }
            }
            if (closed) {
                token.Kind = TMaskToken::TKind::Set;
                // i moves to the closing ']', and the loop's ++i steps past it.
                i = j;
            } else {
                // Without a closing ']' the token is reset and '[' stands for itself; i is not
                // moved, so the characters after it become tokens of their own.
                token = TMaskToken{};
                token.Literal = c;
            }
        } else {
            token.Literal = c;
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

}  // namespace

QStringList HarvestFilters()
{
    return {
        QStringLiteral("(All)"),
        QStringLiteral("*.htm* *.?sp *.txt *.doc *.cgi *.pl *.php*"),
        QStringLiteral("*.zip *.exe *.tar *.*gz *.arj *.lzh"),
        QStringLiteral("*.jp*g *.gif *.bmp"),
        QStringLiteral("*.wav *.mid* *.mp3"),
        QStringLiteral("*.mov *.avi *.mp*g"),
        QStringLiteral("*.swf"),
    };
}

QString AllLinksFilter()
{
    return QStringLiteral("(All)");
}

int HarvestLinkCount(const QStringList& list)
{
    // Five elements hold 2 pairs and four hold 1, since a trailing odd element is no pair.
    return list.size() < 3 ? 0 : static_cast<int>((list.size() - 1) / 2);
}

QString ResolveLink(const QString& page, const QString& firstLink, const QString& link)
{
    // A link with its own scheme is its own base, so it stays absolute whatever the page is.
    const QString& base = HasScheme(page) ? page : HasScheme(firstLink) ? firstLink : link;
    // CombineURL works on std::string, so both sides go over as UTF-8 and the result is decoded
    // back.
    return FromUtf8(CombineURL(base.toStdString(), link.toStdString()));
}

QString LinkKey(const QString& address)
{
    if (!HasScheme(address))
        return address;
    QString key = address.trimmed();
    const qsizetype colon = key.indexOf(QLatin1Char(':'));
    for (qsizetype i = 0; i < colon; ++i)
        key[i] = key[i].toLower();
    // Only the scheme before the first ':' has been lowered; without "//" after it there is no
    // host, so "MAILTO:A@B" gives "mailto:A@B".
    if (key.mid(colon + 1, 2) != QStringLiteral("//"))
        return key;
    const qsizetype start = colon + 3;
    qsizetype end = start;
    while (end < key.size() && key[end] != QLatin1Char('/') && key[end] != QLatin1Char('?') &&
           key[end] != QLatin1Char('#'))
        ++end;
    const qsizetype at = key.lastIndexOf(QLatin1Char('@'), end - 1);
    const qsizetype host = (at >= start) ? at + 1 : start;
    qsizetype hostEnd = host;
    // A bracketed host runs to its ']', so colons inside an IPv6 literal are not taken for the
    // port's colon.
    if (hostEnd < end && key[hostEnd] == QLatin1Char('[')) {
        while (hostEnd < end && key[hostEnd] != QLatin1Char(']'))
            ++hostEnd;
    } else {
        while (hostEnd < end && key[hostEnd] != QLatin1Char(':'))
            ++hostEnd;
    }
    return key.left(host) + key.mid(host, hostEnd - host).toLower() + key.mid(hostEnd);
}

std::vector<THarvestLink> HarvestLinks(const QStringList& list)
{
    std::vector<THarvestLink> links;
    const int count = HarvestLinkCount(list);
    if (count == 0)
        return links;
    // Holds the keys of the links kept so far; the first spelling of a link wins.
    QSet<QString> met;
    for (int k = 1; k <= count; ++k) {
        const QString address = ResolveLink(list[0], list[1], list[2 * k - 1]);
        const QString key = LinkKey(address);
        // An empty address is skipped without being recorded; Number stays the pair position k, so
        // skipped links leave gaps in the numbering.
        if (address.isEmpty() || met.contains(key))
            continue;
        met.insert(key);
        // Pair k is elements 2k-1 and 2k: pair 1 is elements 1 and 2.
        links.push_back({k, address, list[2 * k], LinkFileName(address)});
    }
    return links;
}

QString LinkFileName(const QString& address)
{
    const QString name = FromUtf8(URLFileName(address.toStdString()));
    return name.isEmpty() ? QStringLiteral("index.html") : name;
}

QStringList FilterMasks(const QString& filter)
{
    // Runs of blanks and ';' count as one separator and empty parts are dropped, so " *.zip ;;
    // *.exe " gives two masks.
    static const QRegularExpression separators(QStringLiteral("[\\s;]+"));
    return filter.split(separators, Qt::SkipEmptyParts);
}

bool MatchesMask(const QString& name, const QString& mask)
{
    const std::vector<TMaskToken> tokens = Tokenize(mask.toStdU32String());
    const std::u32string text = name.toStdU32String();
    // Left to right; on a mismatch, the last "*" takes one more character and the rest is tried
    // again. Every other token takes exactly one character, so this finds a match when one exists.
    size_t t = 0;
    size_t c = 0;
    // npos until a '*' is met; starText is where that star's run is currently assumed to end.
    size_t starToken = std::u32string::npos;
    size_t starText = 0;
    while (c < text.size()) {
        // A star first takes an empty run; a later mismatch widens it.
        if (t < tokens.size() && tokens[t].Kind == TMaskToken::TKind::Star) {
            starToken = t++;
            starText = c;
        } else if (t < tokens.size() && tokens[t].Matches(text[c])) {
            ++t;
            ++c;
        } else if (starToken != std::u32string::npos) {
            t = starToken + 1;
            c = ++starText;
        } else {
            return false;
        }
    }
    // Stars left after the name is used up match empty runs, so "abc*" matches "abc"; any other
    // token left over means no match.
    while (t < tokens.size() && tokens[t].Kind == TMaskToken::TKind::Star)
        ++t;
    return t == tokens.size();
}

bool MatchesFilter(const QString& name, const QString& filter)
{
    // Compared exactly: "(all)" or " (All)" is read as masks, not as the show-all entry.
    if (filter.trimmed().isEmpty() || filter == AllLinksFilter())
        return true;
    for (const QString& mask : FilterMasks(filter)) {
        if (MatchesMask(name, mask))
            return true;
    }
    return false;
}

std::vector<THarvestLink> FilterLinks(const std::vector<THarvestLink>& links, const QString& filter)
{
    std::vector<THarvestLink> shown;
    for (const THarvestLink& link : links) {
        if (MatchesFilter(link.FileName, filter))
            shown.push_back(link);
    }
    return shown;
}

QStringList ChosenTaskList(const QString& referer, const std::vector<THarvestLink>& links,
                           const std::vector<bool>& ticked)
{
    QStringList list{referer};
    // Stops at the shorter of the two vectors; `ticked` is read by the same index as `links`.
    for (size_t i = 0; i < links.size() && i < ticked.size(); ++i) {
        if (ticked[i])
            list << links[i].Address << links[i].Description;
    }
    return list;
}
