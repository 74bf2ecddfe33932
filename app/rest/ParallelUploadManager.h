#pragma once

// Runs the parts of one parallel upload: at most five in flight at once, each read from the file while
// it is sent. A run succeeds only when every part was answered with a 2xx status; after the first
// failure no further part starts, and the run returns once the parts already in flight have ended, so
// that a reset that follows never races a part still arriving at the server.

#include "app/rest/YVNetworkError.h"
#include "app/rest/YVParallelInitResult.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ParallelUploadManager
{
public:
    static constexpr int kPartsInFlight = 5;

    struct Outcome
    {
        // 200 when every part arrived, else 0.
        std::int64_t status = 0;
        // The first failure of the run.
        std::optional<YVNetworkError> lastError;
    };

    // Blocks until the run has ended.
    static Outcome uploadParts(const std::string& uploadUrl, const std::string& uploadPath, const std::string& fileName,
                               const YVParallelInitResult& initResult);

    // Why the server's part list cannot be sent for a file of `fileSize` bytes, or nothing when it is
    // sound: every part lies inside the file (start at least 0, size above 0), no two parts overlap or
    // share a number, and together they cover the whole file.
    static std::optional<std::string> checkPartList(const std::vector<YVFileSplitInfo>& parts, std::int64_t fileSize);
};
