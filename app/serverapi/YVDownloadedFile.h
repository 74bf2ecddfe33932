#pragma once

// Puts a finished download in place of the local file. The downloaded temporary file gets the server's
// modification date, is flushed to the disk and then replaces the local file with rename(2), so the local
// file is either the old one or the new one and never missing: any failure leaves the old file as it was
// and the temporary file where it is. A temporary file on another file system is first copied to a
// hidden sibling of the local file, which is then renamed into place.
//
// A caller that read the local file before the transfer passes what it read: when the file changed or
// appeared meanwhile, the download is not put in place (the user's edit wins) and the temporary file goes.
//
// One exception to the rename: a placeholder that another program is opening right now (the guard holds
// that open until its content is here) is filled in place, since the opener already holds that file and
// would read the replaced placeholder's zeros. Its content is written and flushed first, its attributes
// go after, its placeholder mark last; a placeholder the application cannot write is replaced as usual.
#include <functional>

#include "app/database/YVSyncFailCode.h"
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class YVDownloadedFile
{
public:
    using Date = std::chrono::system_clock::time_point;

    // What stands at a path: size, modification time and inode; `exists` NO when nothing does.
    struct LocalFacts
    {
        bool exists = false;
        std::int64_t size = 0;
        std::int64_t modifiedNanoseconds = 0;
        std::int64_t inode = 0;

        bool operator==(const LocalFacts&) const = default;
    };
    // The facts of the item at the path, its link not followed.
    static LocalFacts factsOf(const std::string& path);

    // What the replacement ended with: 0 or the errno of the step that failed, and the local file's facts.
    struct Replacement
    {
        int error = 0;
        // What was attempted when `error` occurred, for the log.
        std::string failedStep;
        // The file is in place, but the given date could not be set or its facts not read (this errno).
        int factsError = 0;
        std::int64_t fileSize = 0;
        std::int64_t fileNumber = 0;
        // The local file is not what the caller read before the transfer: nothing was replaced.
        bool changedMeanwhile = false;

        bool ok() const { return error == 0 && !changedMeanwhile; }
        bool refusedName() const { return isRefusedName(error); }
    };

    // The error says the file system refuses the name (too long, not encodable, not allowed).
    static bool isRefusedName(int error);

    // Creates the local file's parent folders when missing, sets the modification date (when given) and
    // replaces the local file with the temporary file, unless the local file is no longer as `expected`
    // says. Logs nothing: the callers say what failed.
    static Replacement replaceFile(const std::string& tempPath, const std::string& localPath,
                                   std::optional<Date> modifyTime,
                                   const std::optional<LocalFacts>& expected = std::nullopt);

    // What the move ended with: a sync fail code (0 success, 4 the local file changed meanwhile and the
    // temporary file is removed, 18 a name the file system refuses, 36 the temporary file is missing or
    // could not be moved) and, on success, the facts of the local file.
    struct Placement
    {
        std::int64_t failCode = 0;
        std::int64_t fileSize = 0;
        std::int64_t fileNumber = 0;
    };

    static constexpr std::int64_t kInvalidFileName = kYVSyncFailCodeFileNameMaxLength;
    static constexpr std::int64_t kCannotPlaceFile = kYVSyncFailCodeLocalNoSpace;
    // "Duplicated File Exist": the local file is not the one the download was to replace.
    static constexpr std::int64_t kLocalFileChanged = 4;

    // Tells which local paths are placeholders another program waits on; installed by the program at start.
    static void setFilledInPlace(std::function<bool(const std::string& localPath)> waitedOn);

    // replaceFile() with its fail code and log lines.
    static Placement moveIntoPlace(const std::string& tempPath, const std::string& localPath,
                                   std::optional<Date> modifyTime,
                                   const std::optional<LocalFacts>& expected = std::nullopt);

private:
    // The facts of the file now at the path, into the replacement.
    static Replacement factsAfterPlacement(const std::string& localPath, Replacement replacement);
};
