#pragma once

#include "VantorSDK/Crash/VantorCrashReport.h"

#include <cstdint>
#include <optional>
#include <string>

// The text of a crash report in the common crash-log layout a symbolicator reads: header, exception, one block
// per thread, the crashed thread's registers and the binary images the frames point into (GNU build-ids where
// others show image UUIDs).
class VantorFormatter
{
public:
    static constexpr int kTextFormatPlain = 0;

    VantorFormatter(int textFormat, uint64_t stringEncoding) : textFormat_(textFormat), stringEncoding_(stringEncoding) {}

    static std::string stringValueForCrashReport(const VantorCrashReport& report, int textFormat);
    // The report as bytes; UTF-8 is the one encoding of this platform.
    std::string formatReport(const VantorCrashReport& report) const;
    // One frame line; empty when the address lies in no image.
    static std::string formatStackFrame(const VantorCrashReport::Frame& frame, long frameIndex,
                                        const VantorCrashReport& report, bool lp64);
    // No reporter-key line.
    static std::optional<std::string> reportKey() { return std::nullopt; }

    // The code type name and whether it is 64-bit.
    static std::pair<std::string, bool> codeType(const VantorCrashReport& report);

private:
    int textFormat_;
    uint64_t stringEncoding_;
};
