#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One line of the console's progress display.
struct TProgressLine {
    std::string Name;
    int64_t Received = 0;
    int64_t FileSize = -1;
    int64_t Speed = 0;        // bytes in the last second
    int Connections = 0;
};

// Redraws the progress lines of the running tasks in place on a terminal (standard error).
// Does nothing when standard error is not a terminal or the view is quiet.
class TProgressView {
public:
    void SetQuiet(bool quiet) { m_quiet = quiet; }
    [[nodiscard]] bool Active() const;
    void Draw(const std::vector<TProgressLine>& lines);
    // Prints a message above the progress lines.
    void Message(const std::string& text);
    // Leaves the last drawing on screen and moves below it.
    void Finish();

    // The text of one line: percent, received, speed, time left, connections.
    [[nodiscard]] static std::string FormatLine(const TProgressLine& line);

private:
    void Erase();
    bool m_quiet = false;
    int m_drawnLines = 0;
};
