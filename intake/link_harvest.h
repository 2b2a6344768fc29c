#pragma once

#include <vector>

#include <QString>
#include <QStringList>

// The links of a web page handed over to be added in one go, and the file-name masks that pick
// among them. Pure functions without widgets: the link-harvest dialog and its tests share them.
//
// The list form, which is also what the main window's AddTasks takes: element 0 is the address of
// the page the links come from (the referer of every task), then for each link its address and
// its description (its text on the page, the task's comment). An element beyond the last full
// pair is ignored.

// One link as the dialog lists it.
struct THarvestLink {
    int Number = 0;       // the link's place among the pairs handed over, from 1
    QString Address;      // resolved, never empty
    QString Description;  // as handed over
    QString FileName;     // LinkFileName(Address)
};

// The filter list of the dialog, in order; entry 0 ("(All)") shows every link.
[[nodiscard]] QStringList HarvestFilters();
// The filter text that shows every link.
[[nodiscard]] QString AllLinksFilter();

// The number of full address/description pairs after element 0: (size - 1) / 2, 0 for a list of
// fewer than three elements.
[[nodiscard]] int HarvestLinkCount(const QStringList& list);

// `link` resolved as a browser resolves a link on `page` (reference resolution with dot segments
// removed, escapes decoded where that keeps the meaning, at most 1024 bytes; see CombineURL).
// A link with a scheme of its own stands alone. When `page` has no scheme, links resolve against
// `firstLink` (the first link's address) instead. Empty when no base has a scheme and the link
// has none either, or when the result would exceed 1024 bytes.
[[nodiscard]] QString ResolveLink(const QString& page, const QString& firstLink,
                                  const QString& link);

// The key under which two addresses count as the same link: the scheme and the host lower-cased
// (they name the same server whatever their case), everything else (user name, port, path,
// query, fragment) exactly as written, since servers may tell "A.zip" from "a.zip".
[[nodiscard]] QString LinkKey(const QString& address);

// The links of `list` in order: each address resolved (ResolveLink with element 0 as the page and
// element 1 as the first link), links that do not resolve left out, and a link whose LinkKey was
// met before left out. Empty when the list holds no pair.
[[nodiscard]] std::vector<THarvestLink> HarvestLinks(const QStringList& list);

// The name a link is listed under: URLFileName of `address` (the last segment of its decoded
// path, after the last "/", "\" or ":"), or "index.html" when that is empty.
[[nodiscard]] QString LinkFileName(const QString& address);

// The masks of a filter text: the words between blanks (and between ";", so "*.zip;*.exe" works
// as a list too).
[[nodiscard]] QStringList FilterMasks(const QString& filter);

// Whether `name` matches `mask` as a whole. "*" stands for any run of characters (none
// included), "?" for exactly one character (a character outside the Basic Multilingual Plane is
// one character), "[...]" for one character of a set: single characters and ranges "a-z", the set
// negated when it starts with "!"; a "]" right at the start of a set belongs to it, and a "["
// without its "]" stands for itself. Letters A-Z and a-z compare without regard to case; every
// other character exactly.
[[nodiscard]] bool MatchesMask(const QString& name, const QString& mask);

// Whether a link named `name` is listed under `filter`: always when the filter is empty (or only
// blanks) or exactly "(All)", else when the name matches at least one of its masks.
[[nodiscard]] bool MatchesFilter(const QString& name, const QString& filter);

// The links of `links` that `filter` lists, in order.
[[nodiscard]] std::vector<THarvestLink> FilterLinks(const std::vector<THarvestLink>& links,
                                                    const QString& filter);

// The list for AddTasks: `referer` first, then the address and the description of every link
// of `links` whose entry in `ticked` is true, in order. A link past the end of `ticked` counts
// as not ticked, so nothing ticked gives `referer` alone.
[[nodiscard]] QStringList ChosenTaskList(const QString& referer,
                                         const std::vector<THarvestLink>& links,
                                         const std::vector<bool>& ticked);
