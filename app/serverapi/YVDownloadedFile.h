#pragma once

// Puts a finished download in place of the local file. The downloaded temporary file gets the server's
// modification date and then replaces the local file with rename(2), so the local file is either the old
// one or the new one and never missing: any failure leaves the old file as it was and the temporary file
// where it is. A temporary file on another file system is first copied to a hidden sibling of the local
// file, which is then renamed into place.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class YVDownloadedFile
{
public:
    using Date = std::chrono::system_clock::time_point;

    // What the move ended with: a sync fail code (0 success, 18 a name the file system refuses, 36 the
    // temporary file is missing or could not be moved) and, on success, the facts of the local file.
    struct Placement
    {
        std::int64_t failCode = 0;
        std::int64_t fileSize = 0;
        std::int64_t fileNumber = 0;
    };

    static constexpr std::int64_t kInvalidFileName = 18;
    static constexpr std::int64_t kCannotPlaceFile = 36;

    // Creates the local file's parent folders when missing, sets the modification date (when given) on the
    // temporary file and moves it to the local path.
    static Placement moveIntoPlace(const std::string& tempPath, const std::string& localPath,
                                   std::optional<Date> modifyTime);
};
