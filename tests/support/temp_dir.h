#pragma once

#include <filesystem>
#include <string>

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes out of scope.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // Path of `name` inside the folder, as a string.
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Writes `data` to `path`, replacing it. Returns false when the file could not be written.
bool WriteFileBytes(const std::string& path, const std::string& data);
// The whole content of `path`, or an empty string when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// `size` bytes of deterministic, position-dependent content (so misplaced bytes are noticed).
std::string PatternBytes(size_t size, unsigned seed = 1);
// A TCP port on 127.0.0.1 that was free a moment ago (bind to port 0, read it back, close).
int FreeLoopbackPort();
