#pragma once

#include <QString>

// Texts of list cells that show a free-text comment or remark.

// Where the first line of `text` ends: at CR, LF or a Unicode line or paragraph separator (the
// whole length when there is none). A list cell shows the text up to there.
[[nodiscard]] qsizetype FirstLineEnd(const QString& text);

// `text` as a tooltip that shows it as written: a text that looks like markup goes escaped,
// with its line breaks kept.
[[nodiscard]] QString PlainToolTip(const QString& text);
