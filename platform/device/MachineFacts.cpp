/*
 * Answers questions about the machine, the installed system and this process by reading small text
 * files and asking the C library. A file that cannot be read counts as an empty one, and the
 * public functions then try their next source or report nothing: an empty text, no value, or a
 * version of zeros. File locations come in as parameters, and the second places for the machine id
 * and os-release are tried only with the default ones. No state is kept, so each call reads
 * afresh.
 */
#include "platform/device/MachineFacts.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr const char* kFallbackMachineIdFile = "/var/lib/dbus/machine-id";
constexpr const char* kDmiProductName = "product_name";
constexpr const char* kDebianVersionFile = "debian_version";
constexpr const char* kOsReleaseFile = "os-release";
constexpr const char* kFallbackOsReleaseFile = "/usr/lib/os-release";
constexpr std::string_view kVersionIdKey = "VERSION_ID=";

// NUL counts as blank because device-tree text ends with one. The bytes are taken as unsigned
// char, since isspace() is undefined for other negative values; a text of blanks alone comes out
// empty.
std::string trimmed(std::string text)
{
    auto notBlank = [](unsigned char c) { return !std::isspace(c) && c != '\0'; };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notBlank));
    text.erase(std::find_if(text.rbegin(), text.rend(), notBlank).base(), text.end());
    return text;
}

// Reads until the end instead of asking for the size, which /proc files such as stat report as 0.
// A file that does not open gives an empty text.
std::string readWholeFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string firstLine(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return trimmed(line);
}

// The 16 bytes of a machine id file: exactly 32 hex digits on the first line.
std::optional<std::array<std::uint8_t, 16>> readMachineId(const std::filesystem::path& file)
{
    std::string text = firstLine(file);
    if (text.size() != 32 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    // Each pair of digits makes one byte, "a0" becoming 160; the check above leaves stoi() nothing
    // to throw on.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
    // An id of zeros alone identifies no machine, so it counts as missing.
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }))
        return std::nullopt;
    return bytes;
}

// VERSION_ID of an os-release file, without quotes.
// The value of "KEY=" in an os-release file, without its quotes; empty when missing.
std::string osReleaseValue(const std::filesystem::path& file, std::string_view key)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // The key must open the line, so "NAME=" does not match "PRETTY_NAME=". The first match is
        // final, even when its value is empty.
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = trimmed(line.substr(key.size()));
        value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
        value.erase(std::remove(value.begin(), value.end(), '\''), value.end());
        return value;
    }
    return {};
}

std::string osReleaseVersionId(const std::filesystem::path& file)
{
    return osReleaseValue(file, kVersionIdKey);
}

// The fields of /proc/self/stat after the program name, which may itself hold blanks and parentheses.
std::vector<std::string> ownStatFields()
{
    std::string text = readWholeFile("/proc/self/stat");
    // The last parenthesis ends the name: "42 (a) b) S 1" yields "S" and "1", so index 0 is the
    // state, field 3 of the file.
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream rest(text.substr(close + 1));
    return {std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>()};
}

} // namespace

std::string machineIdentifier(const std::array<std::uint8_t, 16>& applicationKey,
                              const std::filesystem::path& machineIdFile)
{
    std::optional<std::array<std::uint8_t, 16>> machineId = readMachineId(machineIdFile);
    // Tried for the default path alone, so a file the caller chose is not silently replaced by
    // this machine's id.
    if (!machineId && machineIdFile == "/etc/machine-id")
        machineId = readMachineId(kFallbackMachineIdFile);
    if (!machineId)
        return {};

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The machine id is the HMAC key and the application key is the message. Swapping them, or
    // using other than the first 16 digest bytes, would give machines new identifiers.
    if (!HMAC(EVP_sha256(), machineId->data(), static_cast<int>(machineId->size()), applicationKey.data(),
              applicationKey.size(), digest, &length) ||
        length < 16)
        return {};
    // Marked as a random (version 4) UUID, as a derived identifier of this kind usually is.
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x40);
    // Only the marker bits change: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);

    std::string text;
    text.reserve(32);
    for (int i = 0; i < 16; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", digest[i]);
        text += pair;
    }
    return text;
}

std::string hardwareModel(const std::filesystem::path& dmiFolder, const std::filesystem::path& deviceTreeModel)
{
    std::string model = firstLine(dmiFolder / kDmiProductName);
    if (model.empty())
        model = trimmed(readWholeFile(deviceTreeModel)); // NUL-terminated text
    return model;
}

std::string machineArchitecture()
{
    utsname names{};
    if (uname(&names) != 0)
        return {};
    return names.machine;
}

std::optional<OperatingSystemVersion> parseVersionTriple(std::string_view text)
{
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    long parts[3] = {0, 0, 0};
    size_t position = 0;
    // Each round reads one number and the dot after it: "6.1.0-18-amd64" gives 6, 1, 0, and "12"
    // gives 12, 0, 0.
    for (int part = 0; part < 3 && position < text.size(); ++part) {
        if (!std::isdigit(static_cast<unsigned char>(text[position])))
            break;
        long value = 0;
        // The bound keeps a number at 999,999,999 or less, which even a 32-bit long holds; a digit
        // left over is no dot and ends the parse.
        while (position < text.size() && std::isdigit(static_cast<unsigned char>(text[position])) &&
               value < 100'000'000)
            value = value * 10 + (text[position++] - '0');
        parts[part] = value;
        if (position >= text.size() || text[position] != '.')
            break;
        ++position;
    }
    return OperatingSystemVersion{parts[0], parts[1], parts[2]};
}

OperatingSystemVersion operatingSystemVersion(const std::filesystem::path& etcFolder)
{
    // "12.5" is answered here; a text such as "trixie/sid" has no leading digit and falls through
    // to os-release.
    if (auto version = parseVersionTriple(firstLine(etcFolder / kDebianVersionFile)))
        return *version;
    std::string versionId = osReleaseVersionId(etcFolder / kOsReleaseFile);
    // Tried also when the file exists but lacks VERSION_ID, whereas operatingSystemName() changes
    // files only if the first is not found.
    if (versionId.empty() && etcFolder == "/etc")
        versionId = osReleaseVersionId(kFallbackOsReleaseFile);
    if (auto version = parseVersionTriple(versionId))
        return *version;
    utsname names{};
    if (uname(&names) == 0)
        if (auto version = parseVersionTriple(names.release))
            return *version;
    return {};
}

std::string operatingSystemName(const std::filesystem::path& etcFolder)
{
    std::filesystem::path file = etcFolder / kOsReleaseFile;
    std::error_code error;
    if (!std::filesystem::exists(file, error) && etcFolder == "/etc")
        file = kFallbackOsReleaseFile;
    if (std::string pretty = osReleaseValue(file, "PRETTY_NAME="); !pretty.empty())
        return pretty;
    std::string name = osReleaseValue(file, "NAME=");
    if (name.empty())
        return "Linux";
    const std::string version = osReleaseValue(file, kVersionIdKey);
    return version.empty() ? name : name + " " + version;
}

std::string processName()
{
    std::error_code error;
    // The error code keeps an unreadable link from throwing; the C library's name, taken from
    // argv[0], is the fallback.
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && !executable.filename().empty())
        return executable.filename().string();
    return program_invocation_short_name;
}

std::optional<CpuTicks> readCpuTicks(const std::filesystem::path& procStat)
{
    std::ifstream in(procStat);
    std::string label;
    CpuTicks ticks;
    // The first line sums up all processors, and the label check refuses a single one such as
    // "cpu0". Counters after the fourth are left unread.
    if (!(in >> label >> ticks.user >> ticks.nice >> ticks.system >> ticks.idle) || label != "cpu")
        return std::nullopt;
    return ticks;
}

std::optional<std::chrono::nanoseconds> processCpuTime()
{
    timespec spent{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent) != 0)
        return std::nullopt;
    return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

std::optional<std::chrono::nanoseconds> processRunningTime()
{
    // The start time is the 22nd field of the process statistics, in clock ticks since boot.
    constexpr size_t kStartTimeAfterName = 19;
    std::vector<std::string> fields = ownStatFields();
    long ticksPerSecond = sysconf(_SC_CLK_TCK);
    timespec sinceBoot{};
    // Index 19 is field 22, as the list starts at field 3; a failed read gives an empty list and
    // ends here. CLOCK_BOOTTIME includes time spent suspended, as the start time does, so the two
    // can be subtracted.
    if (fields.size() <= kStartTimeAfterName || ticksPerSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0)
        return std::nullopt;
    unsigned long long startTicks = 0;
    try {
        startTicks = std::stoull(fields[kStartTimeAfterName]);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // At 100 ticks a second, 250,000 ticks put the start 2,500 s after boot; with the clock at
    // 2,600 s the process has run for 100 s.
    auto started = std::chrono::nanoseconds(static_cast<std::int64_t>(startTicks * 1'000'000'000ULL / ticksPerSecond));
    auto now = std::chrono::seconds(sinceBoot.tv_sec) + std::chrono::nanoseconds(sinceBoot.tv_nsec);
    return std::max(now - started, std::chrono::nanoseconds(0));
}

} // namespace platform
