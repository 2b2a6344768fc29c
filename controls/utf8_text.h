#pragma once

#include <string>
#include <string_view>

#include <QString>

// The program keeps texts as UTF-8 std::string below the windows; these cross the border.
[[nodiscard]] inline QString Utf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

[[nodiscard]] inline std::string Std(const QString& text)
{
    return text.toUtf8().toStdString();
}
