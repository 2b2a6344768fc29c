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
