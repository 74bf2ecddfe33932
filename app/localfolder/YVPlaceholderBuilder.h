#pragma once

#include "app/localfolder/YVPlaceholderHooks.h"

#include <time.h>

#include <cstdint>
#include <optional>
#include <string>

// Builds one placeholder beside its final path: a temporary dot-name in the same folder, made with
// O_CREAT|O_EXCL|O_NOFOLLOW, extended with ftruncate and marked, so that nothing without its marker
// ever stands under a synced name. The caller then places it (never over an item, or over a checked
// one). The temporary file is removed when it was not placed, and a parent read-only mark that the
// EPERM retry took away is put back.
class YVPlaceholderBuilder
{
public:
    YVPlaceholderBuilder(const std::string& path, const YVPlaceholderHooks& hooks);
    ~YVPlaceholderBuilder();
    YVPlaceholderBuilder(const YVPlaceholderBuilder&) = delete;
    YVPlaceholderBuilder& operator=(const YVPlaceholderBuilder&) = delete;

    // Makes the temporary placeholder of `length` bytes, with the modification date when one is given;
    // NO (logged) on failure. The date is set before the placeholder takes its name: a date written on
    // the placed file would read as a change of it.
    bool build(std::int64_t length, const std::optional<timespec>& modified = std::nullopt);
    // Renames it to the final name unless an item stands there (errno EEXIST).
    bool placeNew();
    // Renames it over the item at the final name.
    bool replace();

    // The folder, opened without following a link; -1 when it could not be opened.
    int folderFd() const { return folderFd_; }
    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }

    // YES when the descriptor's file carries the placeholder marker and holds no data.
    static bool isPlaceholderWithoutData(int fd);

private:
    int openTemporary();

    std::string path_;
    std::string folderPath_;
    std::string name_;
    std::string temporaryName_;
    const YVPlaceholderHooks& hooks_;
    int folderFd_ = -1;
    bool created_ = false;
    bool placed_ = false;
    bool restoreFolderMark_ = false;
    // The announcement that keeps this change out of the sync root's watch.
    std::uint64_t ownChange_ = 0;
};
