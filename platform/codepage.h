#pragma once

#include <string>
#include <string_view>

// Conversion between the internal text encoding (UTF-8) and code page 936 (GBK), the encoding
// of every persisted text: task records, Config.ini, remark files and the logs.
// Characters that have no counterpart become '?'; invalid input bytes are replaced the same way,
// so neither direction ever fails or throws. Thread-safe.

[[nodiscard]] std::string Utf8ToGbk(std::string_view utf8);
[[nodiscard]] std::string GbkToUtf8(std::string_view gbk);
