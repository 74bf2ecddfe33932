/*
 * Orders version strings, compares names regardless of case, and lists running processes from
 * /proc; the three jobs share no state. A version comparison splits both texts at dots and
 * compares the parts pairwise until one pair differs. The process list takes the numeric entries
 * of /proc and asks getProcessNameWithPid for each name, leaving out processes that yield none.
 */
#include "app/foundation/YVPublicMethod.h"

#include "app/logging/YVLog.h"

#include <nlohmann/json.hpp>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// Limits both the link target read for a process and the first argument used in its place.
constexpr std::size_t kMaxExecutablePath = 1024;
constexpr std::size_t kMaxProcessName = 255;
// Linux appends this to the exe link once the executable's file has been removed or replaced.
constexpr std::string_view kDeletedSuffix = " (deleted)";

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part. The
// parts are views into the text, which must outlive them.
std::vector<std::string_view> splitAtDots(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Compares two runs of ASCII digits by their value.
std::strong_ordering compareDigitRuns(std::string_view a, std::string_view b)
{
    // Leading zeros go first, so that the length can decide: "010" against "9" becomes "10"
    // against "9". A run of zeros only has no such position, and min then strips it to nothing, so
    // "000" equals "0".
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    // Without leading zeros the longer run is the larger number, and at equal length text order is
    // numeric order. Nothing is converted to an integer, so long runs can't overflow.
    if (a.size() != b.size())
        return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

std::size_t digitRunEnd(std::string_view text, std::size_t start)
{
    while (start < text.size() && isDigit(text[start]))
        ++start;
    return start;
}

// Case-blind comparison in which runs of digits compare by value ("10" after "9").
std::strong_ordering compareComponent(std::string_view a, std::string_view b)
{
    const auto* aBytes = reinterpret_cast<const std::uint8_t*>(a.data());
    const auto* bBytes = reinterpret_cast<const std::uint8_t*>(b.data());
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        // Applies only when both sides are at a digit; a digit against a letter is ordered by code
        // point below, "1" before "a".
        if (isDigit(a[i]) && isDigit(b[j])) {
            const std::size_t aEnd = digitRunEnd(a, i);
            const std::size_t bEnd = digitRunEnd(b, j);
            const auto order = compareDigitRuns(a.substr(i, aEnd - i), b.substr(j, bEnd - j));
            if (order != 0)
                return order;
            // Equal values can differ in length, as "01" and "1" do, so each side moves by its own
            // run.
            i = aEnd;
            j = bEnd;
            continue;
        }
        UChar32 ca = 0;
        UChar32 cb = 0;
        auto ai = static_cast<int32_t>(i);
        auto bj = static_cast<int32_t>(j);
        // Decodes one code point and moves the offset past it; malformed bytes count as U+FFFD
        // instead of ending the comparison.
        U8_NEXT_OR_FFFD(aBytes, ai, static_cast<int32_t>(a.size()), ca);
        U8_NEXT_OR_FFFD(bBytes, bj, static_cast<int32_t>(b.size()), cb);
        const UChar32 fa = u_foldCase(ca, U_FOLD_CASE_DEFAULT);
        const UChar32 fb = u_foldCase(cb, U_FOLD_CASE_DEFAULT);
        if (fa != fb)
            return fa <=> fb;
        i = static_cast<std::size_t>(ai);
        j = static_cast<std::size_t>(bj);
    }
    // The side with text left over is the greater one, so "1.0rc" comes after "1.0".
    return (a.size() - i == 0 ? 0 : 1) <=> (b.size() - j == 0 ? 0 : 1);
}

icu::UnicodeString fromUTF8(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// The last path component, cut to at most 255 bytes on a character boundary.
std::string processNameFromPath(std::string_view path)
{
    // Has to happen before the cut, or the marker would become part of the name.
    if (path.ends_with(kDeletedSuffix))
        path.remove_suffix(kDeletedSuffix.size());
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.size() > kMaxProcessName) {
        std::size_t cut = kMaxProcessName;
        // name[cut] is the first byte dropped. While it is a UTF-8 continuation byte the cut moves
        // back: a three-byte character at bytes 254 to 256 moves it from 255 to 254, and the whole
        // character goes.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name = name.substr(0, cut);
    }
    return std::string(name);
}

// The first argument the process was started with; empty for kernel threads and unreadable processes.
std::string firstArgument(pid_t pid)
{
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string argument;
    // Arguments in cmdline are separated by NUL bytes, so reading stops after the first one.
    if (cmdline)
        std::getline(cmdline, argument, '\0');
    return argument.substr(0, kMaxExecutablePath);
}

} // namespace

std::strong_ordering YVPublicMethod::compareVersion(std::string_view a, std::string_view with)
{
    const auto left = splitAtDots(a);
    const auto right = splitAtDots(with);
    const std::size_t count = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Only a missing part counts as "0". An empty one stays empty and sorts before it, so "2."
        // comes before "2".
        const std::string_view l = i < left.size() ? left[i] : std::string_view("0");
        const std::string_view r = i < right.size() ? right[i] : std::string_view("0");
        const auto order = compareComponent(l, r);
        if (order != 0)
            return order;
    }
    return std::strong_ordering::equal;
}

bool YVPublicMethod::compareIsEqualWithSource(std::string_view source, std::string_view andDest)
{
    const icu::Locale& locale = icu::Locale::getDefault();
    icu::UnicodeString a = fromUTF8(source);
    icu::UnicodeString b = fromUTF8(andDest);
    // The collator's default strength still tells upper from lower case, hence the lower-casing
    // first. It follows the locale: in Turkish "I" becomes a dotless "ı".
    a.toLower(locale);
    b.toLower(locale);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) {
        YVLogError(YVLogCategoryLogin, "collator unavailable: {}", u_errorName(status));
        // Without a collator the lower-cased texts must match exactly.
        return a == b;
    }
    return collator->compare(a, b, status) == UCOL_EQUAL && U_SUCCESS(status);
}

nlohmann::json YVPublicMethod::runningProcesses()
{
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc", error);
    if (error) {
        YVLogError(YVLogCategoryLogin, "cannot read the process table: {}", error.message());
        return nullptr;
    }
    std::vector<pid_t> pids;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Process directories are the ones named by digits alone. all_of is true for an empty
        // name, which stol would reject, so that is checked separately.
        if (!name.empty() && std::all_of(name.begin(), name.end(), isDigit))
            pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    // Sorting through reverse iterators puts the highest id first.
    std::sort(pids.rbegin(), pids.rend());

    nlohmann::json processes = nlohmann::json::array();
    for (const pid_t pid : pids) {
        std::string name = getProcessNameWithPid(pid);
        // A process may have ended since the listing, and kernel threads have neither a link nor
        // arguments.
        if (name.empty())
            continue;
        processes.push_back({{YVProcessNameKey, std::move(name)}, {YVProcessIDKey, std::to_string(pid)}});
    }
    return processes;
}

// The executable's link when it can be read; processes of other users (the root daemon among them) hide
// it, so their first argument stands in for it.
std::string YVPublicMethod::getProcessNameWithPid(pid_t pid)
{
    std::string path(kMaxExecutablePath, '\0');
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink adds no terminating NUL; its return value is the length the padded buffer is cut
    // to.
    const ssize_t length = readlink(link.c_str(), path.data(), path.size());
    if (length > 0)
        path.resize(static_cast<std::size_t>(length));
    else
        path = firstArgument(pid);
    return processNameFromPath(path);
}
