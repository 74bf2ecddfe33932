// The date helpers on texts from answers and settings (ISO 8601 with and without offsets, the fixed
// GMT+9 form, display forms) and on numbers of seconds and days, each parsed date written back.
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVDateAdditions.h"
#include "app/foundation/YVStringAdditions.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

using Date = YVDateAdditions::Date;

void writeBack(const std::optional<Date>& date)
{
    if (!date)
        return;
    (void)YVDateAdditions::ISO8601CapticalString(*date);
    (void)YVDateAdditions::ISO8601DateFormatterGMT().stringFromDate(*date);
    for (int style = 0; style <= 3; ++style)
        (void)YVDateAdditions::displayDescWithStyle(*date, style);
    (void)YVCommonTool::dateToString(*date);
}

template <class T> T numberAt(std::string_view input, size_t offset)
{
    T value{};
    if (input.size() >= offset + sizeof value)
        std::memcpy(&value, input.data() + offset, sizeof value);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    writeBack(YVDateAdditions::dateFromISO8601(text));
    writeBack(YVDateAdditions::dateFromISO8601CapticalString(text));
    writeBack(YVDateAdditions::dateWithString(text, 0));
    writeBack(YVDateAdditions::dateWithString(text, 1));
    writeBack(YVDateAdditions::ISO8601DateFormatterSTZ().dateFromString(text));
    writeBack(YVDateAdditions::ISO8601DateFormatterLOC().dateFromString(text));
    writeBack(YVCommonTool::stringToDate(text));
    (void)YVStringAdditions::stringToTimestamp(text);

    // The same bytes as a time in seconds and a count of days or months, as settings hold them.
    const auto seconds = numberAt<std::int64_t>(text, 0);
    const auto count = numberAt<std::int32_t>(text, 8);
    (void)YVDateAdditions::timeAfterNDays(count, seconds);
    (void)YVDateAdditions::timeAfterNMonth(count, seconds);
    return 0;
}
