#pragma once

#include "platform/files/FileStatus.h"
#include "platform/files/FileVersion.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// A settings file (see SettingsFile) read once and kept while the file stays the same one: every writer
// replaces it whole by a rename, so a write by any thread or process shows as another inode, size or
// modification time. Asked again and again (the sync root for every file synced), it costs a stat
// instead of a read and a parse. Safe to use from any thread.
class SettingsSnapshot
{
public:
    struct Read
    {
        // Shared with other readers and never changed once made.
        std::shared_ptr<const nlohmann::json> values;
        // What reading the file answered (see SettingsFile::readRepairing), kept with the values.
        FileStatus status;
        // True when this call read the file; false when it answered the kept read.
        bool fresh = false;
    };

    // The dictionary of the file at `path`, read again when the path or the file changed.
    Read read(const std::string& path);
    // The next read takes the file from disk whatever it looks like (this process wrote it).
    void forget();

private:
    std::mutex mutex_;
    bool held_ = false;
    std::string path_;
    // The version of the file the kept values were read from; none when it was missing.
    std::optional<FileVersion> version_;
    std::shared_ptr<const nlohmann::json> values_;
    FileStatus status_;
};

} // namespace platform
