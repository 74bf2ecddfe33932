#include "VantorSDK/Crash/VantorFormatter.h"

#include "VantorSDK/Core/VantorLocalLogger.h"

#include <algorithm>
#include <cstdarg>
#include <ctime>
#include <vector>

namespace {

// The two 64-bit values are their 32-bit counterparts plus 0x1000000: 7 + 16777216 = 16777223 and
// 12 + 16777216 = 16777228.
constexpr uint64_t kCpuX86 = 7;
constexpr uint64_t kCpuX86_64 = 16777223;
constexpr uint64_t kCpuArm = 12;
constexpr uint64_t kCpuArm64 = 16777228;
constexpr uint64_t kCpuPowerPC = 18;

std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first measures, the second writes into a string of exactly that
// length. A formatting error or an empty result both give an empty string.
std::string printed(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up the list it is given, so it gets a copy and the writing pass
    // still has the original.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The extra byte in the size is for the terminator, which lands on the string's own closing
    // null.
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

std::string orUnknown(const std::string& text)
{
    return text.empty() ? std::string("???") : text;
}

// "/usr/lib/libc.so" gives "libc.so"; a path without a slash comes back whole.
std::string lastComponent(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The code type of a listed processor; nothing for another.
std::optional<std::pair<std::string, bool>> listedCodeType(const VantorCrashReport::CpuType& cpu)
{
    // The type constants are compared only under encoding 1; a number under another encoding must
    // not be matched against them.
    if (cpu.typeEncoding != 1)
        return std::nullopt;
    switch (cpu.type) {
    case kCpuX86: return std::pair<std::string, bool>{"X86", false};
    case kCpuX86_64: return std::pair<std::string, bool>{"X86-64", true};
    case kCpuArm: return std::pair<std::string, bool>{"ARM", false};
    case kCpuArm64: return std::pair<std::string, bool>{"ARM-64", true};
    case kCpuPowerPC: return std::pair<std::string, bool>{"PPC", false};
    default: return std::nullopt;
    }
}

// Names the architecture of one image, down to the ARM variant, whereas listedCodeType names only
// the family.
std::string architectureName(const std::optional<VantorCrashReport::CpuType>& cpu)
{
    if (!cpu || cpu->typeEncoding != 1)
        return "???";
    switch (cpu->type) {
    case kCpuX86: return "i386";
    case kCpuX86_64: return "x86_64";
    case kCpuArm:
        switch (cpu->subtype) {
        case 6: return "armv6";
        case 9: return "armv7";
        case 11: return "armv7s";
        default: return "arm-unknown";
        }
    case kCpuArm64:
        // The mask drops the top byte of the subtype, so 0x80000002 is read as 2 and gives
        // "arm64e".
        switch (cpu->subtype & 0xffffff) {
        case 0: return "arm64";
        case 1: return "armv8";
        case 2: return "arm64e";
        default: return "arm64-unknown";
        }
    case kCpuPowerPC: return "powerpc";
    default: return "???";
    }
}

std::string osName(int kind)
{
    switch (kind) {
    case VantorCrashReport::MacOSX:
    case VantorCrashReport::Simulator: return "Mac OS X";
    case VantorCrashReport::IPhoneOS: return "iPhone OS";
    case VantorCrashReport::TvOS: return "tvOS";
    case VantorCrashReport::Linux: return "Linux";
    default: return printed("Unknown (%d)", kind);
    }
}

// The symbol name as a reader expects it: systems with a "_" prefix on their symbols lose it; ELF names have none.
std::string symbolName(const std::string& name, int osKind)
{
    switch (osKind) {
    case VantorCrashReport::MacOSX:
    case VantorCrashReport::IPhoneOS:
    case VantorCrashReport::Simulator:
    case VantorCrashReport::TvOS:
        // One underscore at most is removed: "_main" becomes "main" and "__Z3foov" becomes
        // "_Z3foov". The size check keeps a symbol named just "_" from becoming empty.
        return name.size() > 1 && name[0] == '_' ? name.substr(1) : name;
    case VantorCrashReport::Linux: return name;
    default:
        if (name.size() > 1 && name[0] == '_')
            VantorDiagLog(4, "Symbol prefix rules are unknown for this OS!");
        return name;
    }
}

// Milliseconds are cut off, so 1500 prints as 1970-01-01 00:00:01. The fixed +0000 suffix is right
// because gmtime_r breaks the time down in UTC.
std::string dateText(double timestampMs)
{
    const time_t seconds = static_cast<time_t>(timestampMs / 1000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

} // namespace

// The first image with a listed processor decides, and the system's processor is asked only when
// no image does. An unlisted processor counts as 64-bit, so its addresses print at full width and
// lose no digits to the layout.
std::pair<std::string, bool> VantorFormatter::codeType(const VantorCrashReport& report)
{
    for (const auto& image : report.images)
        if (image.codeType)
            if (auto listed = listedCodeType(*image.codeType))
                return *listed;
    const auto& cpu = report.system.processor;
    if (auto listed = listedCodeType(cpu))
        return *listed;
    if (cpu.typeEncoding == 1)
        return {printed("Unknown (%llu)", static_cast<unsigned long long>(cpu.type)), true};
    return {"Unknown", true};
}

// Locates the address against the symbol if it has a name, otherwise against the image's base.
// With a symbol "_main" starting at 0x1000 on a system that drops the prefix, address 0x1010
// prints as "main + 16"; the offset is decimal.
std::string VantorFormatter::formatStackFrame(const VantorCrashReport::Frame& frame, long frameIndex,
                                              const VantorCrashReport& report, bool lp64)
{
    const auto* image = report.imageForAddress(frame.instructionPointer);
    if (!image)
        return {};
    std::string location;
    if (frame.symbol && !frame.symbol->name.empty())
        location = printed("%s + %lld", symbolName(frame.symbol->name, report.system.osKind).c_str(),
                           static_cast<long long>(frame.instructionPointer - frame.symbol->start));
    else
        location = printed("0x%llx + %lld", static_cast<unsigned long long>(image->base),
                           static_cast<long long>(frame.instructionPointer - image->base));
    const std::string name = image->path.empty() ? std::string("???") : lastComponent(image->path);
    // The index and the image name are padded to 4 and 35 characters but not cut, so a longer name
    // pushes the address to the right.
    return printed("%-4ld%-35s 0x%0*llx %s\n", frameIndex, name.c_str(), lp64 ? 16 : 8,
                   static_cast<unsigned long long>(frame.instructionPointer), location.c_str());
}

std::string VantorFormatter::stringValueForCrashReport(const VantorCrashReport& report, int textFormat)
{
    (void)textFormat; // one text format only
    // Plain variables, not a structured binding: the lambdas below capture lp64.
    const auto codeAndWidth = codeType(report);
    const std::string& code = codeAndWidth.first;
    const bool lp64 = codeAndWidth.second;
    std::string text;
    text += printed("Incident Identifier: %s\n", orUnknown(report.uuid).c_str());
    text += printed("Hardware Model:      %s\n", orUnknown(report.machineModel).c_str());
    const auto* process = report.process ? &*report.process : nullptr;
    const auto processField = [process](auto field) { return process ? orUnknown(field(*process)) : "???"; };
    text += printed("Process:         %s [%s]\n", processField([](const auto& p) { return p.name; }).c_str(),
                    processField([](const auto& p) { return std::to_string(p.id); }).c_str());
    text += printed("Path:            %s\n", processField([](const auto& p) { return p.path; }).c_str());
    text += printed("Identifier:      %s\n", orUnknown(report.application.identifier).c_str());
    const auto& app = report.application;
    // Marketing version "1.2" with version "34" prints "1.2 (34)"; without a marketing version
    // only "34" is printed.
    const std::string version = app.marketingVersion.empty()
                                    ? orUnknown(app.version)
                                    : app.marketingVersion + " (" + orUnknown(app.version) + ")";
    text += printed("Version:         %s\n", version.c_str());
    text += printed("Code Type:       %s\n", code.c_str());
    text += printed("Parent Process:  %s [%s]\n", processField([](const auto& p) { return p.parentName; }).c_str(),
                    processField([](const auto& p) { return std::to_string(p.parentId); }).c_str());
    text += "\n";
    text += printed("Date/Time:       %s\n", dateText(report.system.timestampMs).c_str());
    text += printed("OS Version:      %s %s (%s)\n", osName(report.system.osKind).c_str(),
                    orUnknown(report.system.osVersion).c_str(), orUnknown(report.system.osBuild).c_str());
    text += "Report Version:  104\n\n";
    text += printed("Exception Type:  %s\n", orUnknown(report.signal.name).c_str());
    text += printed("Exception Codes: %s at 0x%llx\n", orUnknown(report.signal.code).c_str(),
                    static_cast<unsigned long long>(report.signal.address));
    // The first thread marked as crashed supplies both the header line here and the register block
    // below; with none, both are left out.
    const auto crashed = std::find_if(report.threads.begin(), report.threads.end(), [](const auto& t) { return t.crashed; });
    if (crashed != report.threads.end())
        text += printed("Crashed Thread:  %ld\n", crashed->number);
    text += "\n";

    std::vector<uint64_t> pointers; // every listed instruction pointer, for the image list
    // Shared by the exception backtrace and the thread blocks, so the pointers of both reach the
    // image list.
    const auto frameLines = [&](const std::vector<VantorCrashReport::Frame>& frames) {
        long index = 0;
        for (const auto& frame : frames) {
            // The index advances even for a frame that is skipped, so the printed numbers stay
            // positions in the stack: if frame 1 lies in no image, the lines read 0 and 2.
            const std::string line = formatStackFrame(frame, index++, report, lp64);
            if (line.empty())
                continue;
            text += line;
            pointers.push_back(frame.instructionPointer);
        }
    };
    if (const auto& exception = report.exceptionInfo()) {
        text += printed("Application Specific Information:\n*** Terminating app due to uncaught exception '%s', "
                        "reason: '%s'\n\n",
                        exception->name.c_str(), exception->reason.c_str());
        if (!exception->frames.empty()) {
            text += "Last Exception Backtrace:\n";
            frameLines(exception->frames);
            text += "\n";
        }
    }
    for (const auto& thread : report.threads) {
        // Other threads cannot be walked after a fault: they are listed by name and kernel id.
        if (!thread.name.empty() || thread.id != 0)
            text += printed("Thread %ld name:  %s (id %ld)\n", thread.number, thread.name.c_str(), thread.id);
        text += thread.crashed ? printed("Thread %ld Crashed:\n", thread.number) : printed("Thread %ld:\n", thread.number);
        frameLines(thread.frames);
        text += "\n";
    }
    if (crashed != report.threads.end()) {
        text += printed("Thread %ld crashed with %s Thread State:\n", crashed->number, code.c_str());
        // This asks the system's processor, not the code type printed above, which may have come
        // from an image.
        const bool arm32 = report.system.processor.typeEncoding == 1 && report.system.processor.type == kCpuArm;
        size_t column = 0;
        for (const auto& reg : crashed->registers) {
            const std::string name = arm32 && reg.name == "r12" ? std::string("ip") : reg.name;
            text += lp64 ? printed("%6s: 0x%016llx ", name.c_str(), static_cast<unsigned long long>(reg.value))
                         : printed("%6s: 0x%08llx ", name.c_str(), static_cast<unsigned long long>(reg.value));
            // Four registers go on a row. Six registers give a row of four and a row of two, and
            // the check after the loop ends the short row; after eight the row is already closed.
            if (++column % 4 == 0)
                text += "\n";
        }
        if (column % 4 != 0)
            text += "\n";
        text += "\n";
    }

    text += "Binary Images:\n";
    std::vector<const VantorCrashReport::BinaryImage*> used;
    // Images are told apart by their address in memory, so many frames in one image add it once.
    // An image that no printed frame points into is not listed.
    for (const uint64_t pointer : pointers)
        if (const auto* image = report.imageForAddress(pointer);
            image && std::find(used.begin(), used.end(), image) == used.end())
            used.push_back(image);
    std::sort(used.begin(), used.end(), [](const auto* a, const auto* b) { return a->base < b->base; });
    const std::string processPath = report.process ? report.process->path : std::string();
    const VantorCrashReport::BinaryImage* previous = nullptr;
    for (const auto* image : used) {
        // Sorting has put equal bases next to each other, so comparing with the last printed image
        // is enough to print each base once.
        if (previous && previous->base == image->base)
            continue;
        previous = image;
        // The end address is inclusive: base 0x1000 with size 0x200 ends at 0x11ff. A size of 0 is
        // treated as 1, otherwise the end would fall below the base.
        const uint64_t end = image->base + std::max<uint64_t>(image->size, 1) - 1;
        // The "#" flag puts "0x" inside the field width, so 18 is 2 + 16 digits and 10 is 2 + 8.
        const int width = lp64 ? 18 : 10;
        // "+" marks the image whose path is the process's own. The check for an empty process path
        // keeps images without a path from matching a report without a process.
        text += printed("%#*llx - %#*llx %s%s %s  <%s> %s\n", width, static_cast<unsigned long long>(image->base),
                        width, static_cast<unsigned long long>(end),
                        !processPath.empty() && image->path == processPath ? "+" : " ",
                        orUnknown(lastComponent(image->path)).c_str(), architectureName(image->codeType).c_str(),
                        image->uuid ? image->uuid->c_str() : "???", image->path.c_str());
    }
    return text;
}

std::string VantorFormatter::formatReport(const VantorCrashReport& report) const
{
    (void)stringEncoding_;
    return stringValueForCrashReport(report, textFormat_);
}
