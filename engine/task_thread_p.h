#pragma once

#include <cstdio>
#include <string>

// Helpers shared by the files of the worker thread; not for use outside engine/.

// printf-style formatting of the worker's log lines.
template <typename... Args>
std::string Format(const char* pattern, Args... args)
{
    char text[1024];
    std::snprintf(text, sizeof(text), pattern, args...);
    return text;
}

// Why an answer of the server cannot be used, by its reply code; empty when the code does not
// refuse the file. `http` selects the protocol: for HTTP only 200 and 206 carry the file (0 means
// no answer, not a refusal); for FTP codes above 400 refuse it.
[[nodiscard]] std::string RefusalReason(bool http, int code);
