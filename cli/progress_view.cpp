/*
 * Formats one line per running task and redraws the block on standard error: Draw and Message
 * first erase the lines last drawn, counted in m_drawnLines, so a message lands above a fresh
 * block. Nothing is drawn when quiet or not on a terminal, though Message still prints its text.
 */
#include "cli/progress_view.h"

#include <cstdio>

#include <unistd.h>

#include "net/format.h"

namespace {

// Scales by 1024 up to GiB at most, with one decimal past plain bytes: 1536 gives "1.5 KiB", 1023
// gives "1023 B".
std::string Bytes(int64_t n)
{
    const char* units[] = {"B", "KiB", "MiB", "GiB"};
    double value = static_cast<double>(n);
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof(text), unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

} // namespace

bool TProgressView::Active() const
{
    return !m_quiet && isatty(STDERR_FILENO);
}

std::string TProgressView::FormatLine(const TProgressLine& line)
{
    std::string percent = line.FileSize > 0 ? FormatPercent(line.Received, line.FileSize) : "--";
    std::string left = "--";
    // Time left needs a known size, some speed and no overshoot; 1000 bytes left at 100 bytes a
    // second pass 10 seconds to FormatDuration.
    if (line.FileSize > 0 && line.Speed > 0 && line.Received <= line.FileSize)
        left = FormatDuration((line.FileSize - line.Received) / line.Speed);
    // A long name keeps its last 32 characters, the end of the name.
    std::string name = line.Name.size() > 32 ? line.Name.substr(line.Name.size() - 32) : line.Name;
    char text[256];
    std::snprintf(text, sizeof(text), "%-32s %7s %11s %11s/s  %9s  %3d conn", name.c_str(),
                  percent.c_str(), Bytes(line.Received).c_str(), Bytes(line.Speed).c_str(),
                  left.c_str(), line.Connections);
    return text;
}

void TProgressView::Erase()
{
    for (int i = 0; i < m_drawnLines; ++i)
        std::fputs("\x1b[1A\x1b[2K", stderr);
    m_drawnLines = 0;
}

void TProgressView::Draw(const std::vector<TProgressLine>& lines)
{
    if (!Active())
        return;
    Erase();
    for (const auto& line : lines)
        std::fprintf(stderr, "%s\n", FormatLine(line).c_str());
    m_drawnLines = static_cast<int>(lines.size());
    std::fflush(stderr);
}

void TProgressView::Message(const std::string& text)
{
    if (Active())
        Erase();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// Zeroing the count keeps a later erase from removing the final block.
void TProgressView::Finish()
{
    m_drawnLines = 0;
}
