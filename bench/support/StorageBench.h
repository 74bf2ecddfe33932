#pragma once

// What the 1 GiB storage benchmarks share: a home of their own for the client's settings and logs, the
// file's content, rates and the client's peak memory.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace storagebench {

constexpr std::int64_t kSize = 1024LL * 1024 * 1024;

// HOME and the XDG folders below `work`, so the client's settings and logs stay in the run's folder.
inline void useHomeIn(const std::filesystem::path& work)
{
    std::filesystem::create_directories(work / "home");
    ::setenv("HOME", (work / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (work / "home/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (work / "home/.local/share").c_str(), 1);
}

// kSize bytes of a pattern that no two blocks share.
inline void writeContent(const std::filesystem::path& path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    for (std::int64_t at = 0; at < kSize; at += static_cast<std::int64_t>(block.size())) {
        for (std::size_t word = 0; word < block.size(); word += 8) {
            const std::uint64_t value = static_cast<std::uint64_t>(at) + word;
            std::memcpy(block.data() + word, &value, 8);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

inline double megabytesPerSecond(std::chrono::steady_clock::duration elapsed)
{
    return static_cast<double>(kSize) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

inline long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace storagebench
