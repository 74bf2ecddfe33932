#pragma once

#include "app/localfolder/YVPlaceholderHooks.h"

#include <time.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Makes a placeholder at `path`: a file of `length` bytes holding no data, carrying the placeholder
// marker before it appears under its name, never put over an item that stands there. 0 on success,
// -1 on failure (logged). A given modification date is the placeholder's from the start.
int createSparseFileUseFTruncate(const char* path, std::int64_t length);
int createSparseFileUseFTruncate(const char* path, std::int64_t length, const YVPlaceholderHooks& hooks,
                                 const std::optional<timespec>& modified = std::nullopt);

// One placeholder creation.
class YVCreateSparseFileTask
{
public:
    using Completion = std::function<void(bool)>;

    static YVCreateSparseFileTask taskWithPath(const std::string& path, std::uint64_t size, Completion invoke = {});

    // NO without touching anything when an item stands at the path; otherwise creates the placeholder
    // and, when its tree node is read-only, writes the read-only mark on it.
    bool excute(const YVPlaceholderHooks& hooks = {}, const std::optional<timespec>& modified = std::nullopt);

    const std::string& path() const { return path_; }
    std::uint64_t size() const { return size_; }

private:
    YVCreateSparseFileTask(std::string path, std::uint64_t size, Completion invoke);

    std::string path_;
    std::uint64_t size_;
    Completion invoke_;
};
