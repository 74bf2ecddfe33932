#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace yvtest {

// A fresh folder under the system temp folder, removed with everything in it at the end of the test.
class TempDir
{
public:
    explicit TempDir(const std::string& prefix = "yvtest");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Polls `done` until it answers true or the time-out passes.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Writes `content` to `file`, creating parent folders.
void writeFile(const std::filesystem::path& file, const std::string& content);
std::string readFile(const std::filesystem::path& file);
// `size` bytes in which every offset and every `seed` gives other bytes: content that was cut, shifted or
// spliced from two versions shows.
std::string patternedContent(std::size_t size, int seed = 0);

} // namespace yvtest
