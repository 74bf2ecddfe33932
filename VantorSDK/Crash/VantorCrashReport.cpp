/*
 * Turns the raw text of a fatal signal or of a live capture into a VantorCrashReport. parseRawFile
 * walks the text once through a RawReader, gathers the lines in locals, and builds the report from
 * them only after the end line was seen. Helpers decode the larger parts: stack frames, the loaded
 * images with build-ids read from disk, and the names of signals and codes. An unknown key, a bad
 * header value or a cut block yields no report, while a single frame, thread or map line that
 * cannot be read is just left out. Block helpers share the reader's cursor, so they must consume
 * exactly their own lines.
 */
#include "VantorSDK/Crash/VantorCrashReport.h"

#include "VantorSDK/Crash/VantorCPPExceptionMonitor.h"

#include <elf.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// Reads a raw file line by line and, for values that may hold line feeds, by length.
class RawReader
{
public:
    // Keeps a reference to the text, not a copy, so the string must outlive the reader.
    explicit RawReader(const std::string& text) : text_(text) {}

    // Hands out the next line without its line feed and moves past it. Nothing comes back both at
    // the end of the text and for a last line that lacks its line feed, so callers treat a cut
    // file like an ended one.
    std::optional<std::string> line()
    {
        if (at_ >= text_.size())
            return std::nullopt;
        const auto end = text_.find('\n', at_);
        if (end == std::string::npos)
            return std::nullopt; // a cut line
        std::string result = text_.substr(at_, end - at_);
        at_ = end + 1;
        return result;
    }
    // Takes exactly `length` bytes, line feeds included, and requires a line feed right after
    // them. With length 5 and the text "a\nb c\n" it returns "a\nb c" and moves 6 bytes on. A
    // missing line feed means that the length and the content disagree, and the cursor then stays
    // where it was.
    std::optional<std::string> bytes(size_t length)
    {
        if (at_ + length + 1 > text_.size() || text_[at_ + length] != '\n')
            return std::nullopt;
        std::string result = text_.substr(at_, length);
        at_ += length + 1;
        return result;
    }

private:
    const std::string& text_;
    size_t at_ = 0;
};

// Accepts the text only when the whole of it is one unsigned number: a sign, a blank, trailing
// characters or a value beyond 64 bits give nothing.
std::optional<uint64_t> number(std::string_view text, int base = 10)
{
    // from_chars does not understand a 0x prefix; it would read the 0 and stop at the x, which the
    // end check below then refuses. A bare "0x" becomes empty here and is refused too.
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X")))
        text.remove_prefix(2);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// The same whole-text rule as number(), but with a minus sign allowed: signal codes sent by a
// process can be negative, such as SI_QUEUE, which is -1.
std::optional<long long> signedNumber(std::string_view text)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// One line of backtrace_symbols_fd: "<path>(<symbol>+<offset>) [<address>]"; path and symbol may be missing.
std::optional<VantorCrashReport::Frame> parseFrame(const std::string& line)
{
    // The searches run from the right because the path comes first and may itself contain brackets
    // or parentheses.
    const auto open = line.rfind('[');
    const auto close = line.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    const auto address = number(std::string_view(line).substr(open + 1, close - open - 1), 16);
    if (!address)
        return std::nullopt;
    VantorCrashReport::Frame frame;
    frame.instructionPointer = *address;
    const auto nameOpen = line.rfind('(', open);
    const auto nameClose = line.rfind(')', open);
    if (nameOpen != std::string::npos && nameClose != std::string::npos && nameClose > nameOpen) {
        // For "lib.so(run+0x1f) [0x40101f]" the name is "run", the offset 0x1f and the symbol
        // start 0x40101f - 0x1f = 0x401000. A name without a plus counts as offset 0. With
        // "(+0x1f)" the name is empty, so the frame keeps its address but gets no symbol.
        const std::string inside = line.substr(nameOpen + 1, nameClose - nameOpen - 1);
        const auto plus = inside.rfind('+');
        const std::string name = inside.substr(0, plus);
        const auto offset = plus == std::string::npos ? std::optional<uint64_t>(0)
                                                      : number(std::string_view(inside).substr(plus + 1), 16);
        // The offset check keeps the subtraction from wrapping below zero. A frame that fails it
        // is still returned, only without a symbol.
        if (!name.empty() && offset && *offset <= *address)
            frame.symbol = VantorCrashReport::Symbol{VantorCPPExceptionMonitor::demangle(name.c_str()),
                                                     *address - *offset};
    }
    return frame;
}

// "<count> <first return address>", then the frame lines; return addresses were written one byte back.
std::optional<std::vector<VantorCrashReport::Frame>> parseFrames(RawReader& reader, const std::string& header)
{
    std::istringstream fields(header);
    size_t count = 0;
    size_t firstReturn = 0;
    // The limit bounds the work that a damaged count could cause.
    if (!(fields >> count >> firstReturn) || count > 4096)
        return std::nullopt;
    std::vector<VantorCrashReport::Frame> frames;
    for (size_t i = 0; i < count; ++i) {
        const auto line = reader.line();
        if (!line)
            return std::nullopt;
        // A line that is no frame is dropped, yet it still counts in `i`, because firstReturn is
        // an index into the written lines and not into the kept frames.
        if (auto frame = parseFrame(*line)) {
            if (i >= firstReturn)
                frame->instructionPointer += 1;
            frames.push_back(std::move(*frame));
        }
    }
    return frames;
}

// The GNU build-id of an ELF file in lower-case hex; nothing when the file has none or cannot be read.
std::optional<std::string> buildIdOf(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    Elf64_Ehdr header{};
    // Only 64-bit ELF files pass. The entry size must equal Elf64_Phdr, because the program
    // headers are read below as one array, and the count is limited before memory is taken for
    // them.
    if (!file.read(reinterpret_cast<char*>(&header), sizeof(header)) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > 256)
        return std::nullopt;
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    file.seekg(static_cast<std::streamoff>(header.e_phoff));
    if (!file.read(reinterpret_cast<char*>(segments.data()),
                   static_cast<std::streamsize>(segments.size() * sizeof(Elf64_Phdr))))
        return std::nullopt;
    for (const auto& segment : segments) {
        if (segment.p_type != PT_NOTE || segment.p_filesz > 65536)
            continue;
        std::string notes(segment.p_filesz, '\0');
        file.seekg(static_cast<std::streamoff>(segment.p_offset));
        if (!file.read(notes.data(), static_cast<std::streamsize>(notes.size())))
            continue;
        // Walks the notes packed one after another in the segment. The loop condition guarantees
        // room for a whole note header, and the check on `next` guarantees room for its name and
        // content before either is touched.
        for (size_t at = 0; at + sizeof(Elf64_Nhdr) <= notes.size();) {
            Elf64_Nhdr note{};
            std::memcpy(&note, notes.data() + at, sizeof(note));
            const size_t name = at + sizeof(note);
            // Name and content are each padded to a multiple of four. For a note at 0 with a
            // 4-byte name and a 20-byte id, the 12-byte header puts the name at 12, the id at 16
            // and the next note at 36.
            const size_t desc = name + ((note.n_namesz + 3) & ~3u);
            const size_t next = desc + ((note.n_descsz + 3) & ~3u);
            if (next > notes.size())
                break;
            // The name size of 4 counts the closing NUL, so the comparison covers "GNU" and that
            // NUL. The type number alone is not enough, since note types have a meaning only
            // within their owner's name.
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes.data() + name, "GNU", 4) == 0) {
                std::string hex;
                for (size_t i = 0; i < note.n_descsz; ++i) {
                    char byte[3];
                    // The cast matters where char is signed: 0x9c would otherwise widen to
                    // ffffff9c and be cut to "ff" by the three-byte buffer.
                    std::snprintf(byte, sizeof(byte), "%02x", static_cast<unsigned char>(notes[desc + i]));
                    hex += byte;
                }
                return hex;
            }
            at = next;
        }
    }
    return std::nullopt;
}

// The file-backed images of /proc/<pid>/maps, each from its lowest to its highest mapped address.
std::vector<VantorCrashReport::BinaryImage> imagesOfMaps(const std::vector<std::string>& lines,
                                                         const VantorCrashReport::CpuType& cpu)
{
    // Keyed by path, because one file is usually mapped in several pieces with different
    // permissions. Pieces at 1000-3000 and 3000-5000 (hex) merge into base 0x1000 and size 0x4000;
    // a gap between pieces counts as part of the image.
    std::map<std::string, std::pair<uint64_t, uint64_t>> ranges;
    for (const auto& line : lines) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode;
        // Takes the rest of the line, so a path with blanks stays whole. Anonymous mappings leave
        // the path empty and entries such as [heap] do not start with a slash, so both are skipped
        // below.
        std::getline(fields >> std::ws, path);
        const auto dash = range.find('-');
        if (path.empty() || path[0] != '/' || dash == std::string::npos)
            continue;
        // The kernel appends this mark when the mapped file has been unlinked; it is not part of
        // the path.
        if (path.ends_with(" (deleted)"))
            path.resize(path.size() - std::strlen(" (deleted)"));
        const auto start = number(std::string_view(range).substr(0, dash), 16);
        const auto end = number(std::string_view(range).substr(dash + 1), 16);
        if (!start || !end || *end <= *start)
            continue;
        auto [it, added] = ranges.try_emplace(path, *start, *end);
        if (!added) {
            it->second.first = std::min(it->second.first, *start);
            it->second.second = std::max(it->second.second, *end);
        }
    }
    std::vector<VantorCrashReport::BinaryImage> images;
    for (const auto& [path, range] : ranges) {
        VantorCrashReport::BinaryImage image;
        image.base = range.first;
        image.size = range.second - range.first;
        image.path = path;
        image.uuid = buildIdOf(path);
        image.codeType = cpu;
        images.push_back(std::move(image));
    }
    // The map yields the images in order of path, so they are put in order of address here.
    std::sort(images.begin(), images.end(), [](const auto& a, const auto& b) { return a.base < b.base; });
    return images;
}

// Signals outside the list keep their number in the name, so 15 gives "SIG15".
std::string signalName(long long signal)
{
    switch (signal) {
    case 0: return "none"; // a live report of the running process
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return "SIG" + std::to_string(signal);
    }
}

// Needs the signal as well as the code, because the small positive codes are reused: 1 is
// SEGV_MAPERR for SIGSEGV but FPE_INTDIV for SIGFPE. A pair that is not in the table comes back as
// the decimal code.
std::string signalCodeName(long long signal, long long code)
{
    struct Name
    {
        int signal;
        int code;
        const char* name;
    };
    static constexpr Name kNames[] = {
        {SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR"}, {SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR"},
        {SIGBUS, BUS_ADRALN, "BUS_ADRALN"},    {SIGBUS, BUS_ADRERR, "BUS_ADRERR"},
        {SIGBUS, BUS_OBJERR, "BUS_OBJERR"},    {SIGILL, ILL_ILLOPC, "ILL_ILLOPC"},
        {SIGILL, ILL_ILLOPN, "ILL_ILLOPN"},    {SIGILL, ILL_ILLADR, "ILL_ILLADR"},
        {SIGILL, ILL_ILLTRP, "ILL_ILLTRP"},    {SIGILL, ILL_PRVOPC, "ILL_PRVOPC"},
        {SIGFPE, FPE_INTDIV, "FPE_INTDIV"},    {SIGFPE, FPE_INTOVF, "FPE_INTOVF"},
        {SIGFPE, FPE_FLTDIV, "FPE_FLTDIV"},    {SIGFPE, FPE_FLTOVF, "FPE_FLTOVF"},
        {SIGFPE, FPE_FLTINV, "FPE_FLTINV"},    {SIGTRAP, TRAP_BRKPT, "TRAP_BRKPT"},
        {SIGTRAP, TRAP_TRACE, "TRAP_TRACE"},
    };
    if (signal == 0)
        return "none";
    // Codes of zero or below tell how the signal was sent and mean the same for any signal.
    // SI_KERNEL belongs with them although it is positive. Codes not named here fall through to
    // the table and then to the number.
    if (code <= 0 || code == SI_KERNEL) {
        switch (code) {
        case SI_USER: return "SI_USER";
        case SI_TKILL: return "SI_TKILL";
        case SI_QUEUE: return "SI_QUEUE";
        case SI_KERNEL: return "SI_KERNEL";
        default: break;
        }
    }
    for (const auto& name : kNames)
        if (name.signal == signal && name.code == code)
            return name.name;
    return std::to_string(code);
}

} // namespace

// Matches 32-bit x86 by shape (i386 to i686) and ARM by prefix, so "armv7l" counts as armv7. A
// machine that is not recognised, ppc64 among them, gets encoding 0 instead of 1, which marks its
// numbers as outside the formatter's numbering.
VantorCrashReport::CpuType VantorCrashReport::cpuTypeForMachine(const std::string& machine)
{
    if (machine == "x86_64")
        return {1, 16777223, 3};
    if (machine == "aarch64" || machine == "arm64")
        return {1, 16777228, 0};
    if (machine.size() == 4 && machine[0] == 'i' && machine.ends_with("86"))
        return {1, 7, 3};
    if (machine.starts_with("armv7"))
        return {1, 12, 9};
    if (machine.starts_with("armv6"))
        return {1, 12, 6};
    if (machine.starts_with("ppc") && !machine.starts_with("ppc64"))
        return {1, 18, 0};
    return {0, 0, 0};
}

// Compares the distance from the base rather than base plus size, which could overflow near the
// top of the address space. An image of size 0 still matches its own base address. The pointer
// leads into `images` and is valid only until that vector changes.
const VantorCrashReport::BinaryImage* VantorCrashReport::imageForAddress(uint64_t address) const
{
    for (const auto& image : images)
        if (address >= image.base && address - image.base < std::max<uint64_t>(image.size, 1))
            return &image;
    return nullptr;
}

std::optional<VantorCrashReport> VantorCrashReport::parseRawFile(const std::string& text)
{
    RawReader reader(text);
    // An empty text is refused here as well, because a missing line never equals the magic.
    if (reader.line() != std::string(kRawMagic))
        return std::nullopt;
    VantorCrashReport report;
    std::map<std::string, std::string> header;
    // Optional, so that a file without a signal line is told apart from signal 0, which marks a
    // live report.
    std::optional<long long> signal;
    long long code = 0;
    long crashedTid = 0;
    std::string crashedName;
    std::vector<Frame> crashedFrames;
    std::vector<Register> registers;
    std::vector<std::pair<long, std::string>> threadList;
    std::vector<std::string> maps;
    bool complete = false;
    ProcessInfo process;

    while (const auto line = reader.line()) {
        const auto space = line->find(' ');
        const std::string key = line->substr(0, space);
        const std::string value = space == std::string::npos ? std::string() : line->substr(space + 1);
        if (key == "end") {
            complete = true;
            break;
        }
        // These values may contain line feeds, so the line carries only their length and the bytes
        // follow. Reading them as lines would take their content for keys.
        if (key == "attributes" || key == "exception_type" || key == "exception_reason") {
            const auto length = number(value);
            const auto bytes = length ? reader.bytes(*length) : std::nullopt;
            if (!bytes)
                return std::nullopt;
            if (key == "attributes")
                report.recordAttributes = *bytes;
            else {
                // The exception is created by whichever of its type, reason or frames comes first,
                // so their order in the file does not matter.
                if (!report.exception)
                    report.exception.emplace();
                (key == "exception_type" ? report.exception->name : report.exception->reason) = *bytes;
            }
        } else if (key == "exception_frames" || key == "frames") {
            auto frames = parseFrames(reader, value);
            if (!frames)
                return std::nullopt;
            if (key == "frames")
                crashedFrames = std::move(*frames);
            else {
                if (!report.exception)
                    report.exception.emplace();
                report.exception->frames = std::move(*frames);
            }
        } else if (key == "registers") {
            const auto count = number(value);
            if (!count || *count > 256)
                return std::nullopt;
            for (uint64_t i = 0; i < *count; ++i) {
                const auto entry = reader.line();
                const auto split = entry ? entry->find(' ') : std::string::npos;
                // Splits at the first blank: "rip 0x401020" gives the name "rip" and the value
                // 0x401020. Unlike thread lines, one unreadable register refuses the whole file.
                const auto regValue = split == std::string::npos ? std::nullopt : number(entry->substr(split + 1), 16);
                if (!regValue)
                    return std::nullopt;
                registers.push_back({entry->substr(0, split), *regValue});
            }
        } else if (key == "threads") {
            bool ended = false;
            while (const auto entry = reader.line()) {
                if (*entry == "end_threads") {
                    ended = true;
                    break;
                }
                const auto split = entry->find(' ');
                const auto tid = number(entry->substr(0, split));
                // A line without a numeric id is skipped; a thread without a name is kept with an
                // empty one.
                if (tid)
                    threadList.emplace_back(static_cast<long>(*tid),
                                            split == std::string::npos ? std::string() : entry->substr(split + 1));
            }
            // Reaching the end of the text without the closing line means that the block was cut.
            if (!ended)
                return std::nullopt;
        } else if (key == "maps") {
            bool ended = false;
            while (const auto entry = reader.line()) {
                if (*entry == "end_maps") {
                    ended = true;
                    break;
                }
                maps.push_back(*entry);
            }
            if (!ended)
                return std::nullopt;
        } else if (key == "pid" || key == "ppid" || key == "time" || key == "signal" || key == "code" ||
                   key == "tid") {
            const auto parsed = signedNumber(value);
            if (!parsed)
                return std::nullopt;
            if (key == "pid")
                process.id = static_cast<long>(*parsed);
            else if (key == "ppid")
                process.parentId = static_cast<long>(*parsed);
            else if (key == "time")
                report.system.timestampMs = static_cast<double>(*parsed);
            else if (key == "signal")
                signal = *parsed;
            else if (key == "code")
                code = *parsed;
            else
                crashedTid = static_cast<long>(*parsed);
        } else if (key == "address") {
            const auto parsed = number(value, 16);
            if (!parsed)
                return std::nullopt;
            report.signal.address = *parsed;
        } else if (key == "thread_name") {
            crashedName = value;
        } else if (key == "process_name" || key == "process_path" || key == "parent_name" || key == "app_id" ||
                   key == "app_version" || key == "os_version" || key == "os_build" || key == "machine" ||
                   key == "model" || key == "server") {
            header[key] = value;
        } else {
            return std::nullopt; // not a line of ours
        }
    }
    // Without the end line the writer did not finish, and what was read may lack parts.
    if (!complete || !signal)
        return std::nullopt;

    report.signal.name = signalName(*signal);
    report.signal.code = signalCodeName(*signal, code);
    report.server = header["server"];
    report.machineModel = header["model"];
    report.system.osKind = Linux;
    report.system.osVersion = header["os_version"];
    report.system.osBuild = header["os_build"];
    report.system.processor = cpuTypeForMachine(header["machine"]);
    report.application.identifier = header["app_id"];
    report.application.version = header["app_version"];
    // This test must come before the lookups, since operator[] would insert the key. Without a
    // process name the report has no process, and the pid and ppid read above are dropped.
    if (header.contains("process_name")) {
        process.name = header["process_name"];
        process.path = header["process_path"];
        process.parentName = header["parent_name"];
        report.process = process;
    }
    // Must follow the processor assignment above, because each image takes a copy of it.
    report.images = imagesOfMaps(maps, report.system.processor);

    // A live report (no signal) has a reporting thread but none that crashed.
    const bool crash = *signal != 0;
    bool crashedListed = false;
    for (const auto& [tid, name] : threadList) {
        Thread thread;
        thread.number = static_cast<long>(report.threads.size());
        thread.id = tid;
        thread.name = name;
        // The frames and registers of the file belong to this one thread; the others are listed by
        // id and name only. They are copied, not moved, because the fallback below may read them
        // too.
        if (tid == crashedTid) {
            crashedListed = true;
            thread.crashed = crash;
            thread.frames = crashedFrames;
            thread.registers = registers;
        }
        report.threads.push_back(std::move(thread));
    }
    // When the list lacks the reporting thread, it is added at the end so that its frames are not
    // lost. After three listed threads it gets number 3; without a list it is number 0.
    if (!crashedListed)
        report.threads.push_back({static_cast<long>(report.threads.size()), crashedTid, crashedName, crash,
                                  crashedFrames, registers});
    return report;
}
