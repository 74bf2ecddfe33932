#pragma once

#include "platform/files/FileStatus.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>

namespace platform {

// A settings file: one property-list dictionary, read whole and replaced whole. Every change is a
// read-modify-write under one process-wide mutex and an flock on "<file>.lock", so concurrent writers
// (threads or processes) never lose each other's updates, and the file is replaced atomically.
class SettingsFile
{
public:
    explicit SettingsFile(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    // The dictionary now on disk. A missing file (ENOENT) or one that is not a dictionary (EINVAL)
    // gives an empty dictionary together with the failure, which the caller logs.
    FileStatus read(nlohmann::json& dictionary) const;

    // Like `read`, but a file that is no dictionary (a cut-off write, other bytes, another root) is
    // moved out of the way: its bytes are kept beside it as "<file>.corrupt" and the file is replaced
    // whole by an empty dictionary, so it is reported once and later reads find a sound file. The
    // answer is then EINVAL with a message naming the kept copy, and the dictionary is empty.
    FileStatus readRepairing(nlohmann::json& dictionary);

    // The name of the kept copy of a corrupt file.
    static std::string corruptCopyPath(const std::string& path) { return path + ".corrupt"; }

    // Applies `change` to the current dictionary and writes the result. A file that does not parse is
    // replaced whole. With `onlyIfMissing`, an existing file (even a corrupt one) is left alone and
    // EEXIST is answered. The folder must exist; nothing is written when `change` answers false.
    FileStatus update(const std::function<bool(nlohmann::json&)>& change, bool onlyIfMissing = false);
    // Like `update`, but a file read whole that `change` leaves as it was is not written again: most settings
    // stored at a start are the values the file holds already.
    FileStatus updateIfChanged(const std::function<bool(nlohmann::json&)>& change);

    // True when a file exists at the path.
    bool exists() const;

private:
    FileStatus apply(const std::function<bool(nlohmann::json&)>& change, bool onlyIfMissing, bool unlessUnchanged);

    std::string path_;
};

} // namespace platform
