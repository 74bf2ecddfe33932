/*
 * Lists the threads of the running process from the proc file system as tab-separated lines, and
 * reads such lines back. capture() writes five fields a line, parse() accepts exactly five, and
 * plainText() words the parsed threads for a reader, so a change to the fields has to be made in
 * all three.
 */
#include "VantorSDK/Crash/VantorLiveReport.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string readFirstLine(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The state letter of /proc/<pid>/task/<tid>/stat: the field after the parenthesised name.
std::string stateOf(const std::string& stat)
{
    // The search runs from the end because a thread name may itself contain ")": "12 (a) b) S 1"
    // still gives "S".
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return "?";
    return stat.substr(close + 2, 1);
}

// Keeps each cell filled. An empty last cell would vanish when parse() splits the line, leaving
// four fields.
std::string orDash(std::string text)
{
    return text.empty() ? std::string("-") : text;
}

} // namespace

std::optional<std::string> VantorLiveReport::capture()
{
    std::error_code error;
    std::ostringstream out;
    bool any = false;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error)) {
        const auto& dir = it->path();
        // Tab-separated: id, name, state, wait channel, system call.
        out << dir.filename().string() << '\t' << orDash(readFirstLine(dir / "comm")) << '\t'
            << stateOf(readFirstLine(dir / "stat")) << '\t' << orDash(readFirstLine(dir / "wchan")) << '\t'
            << orDash(readFirstLine(dir / "syscall")) << '\n';
        any = true;
    }
    // An error part-way through the listing discards the lines already gathered, so a caller gets
    // no partial list.
    if (error || !any)
        return std::nullopt;
    return out.str();
}

std::optional<std::vector<VantorLiveReport::Thread>> VantorLiveReport::parse(const std::string& report)
{
    std::vector<Thread> threads;
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t'))
            fields.push_back(cell);
        // One malformed line, a blank one included, rejects the whole report.
        if (fields.size() != 5)
            return std::nullopt;
        Thread thread;
        try {
            thread.id = std::stol(fields[0]);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        thread.name = fields[1];
        thread.state = fields[2];
        thread.waitChannel = fields[3];
        thread.systemCall = fields[4];
        threads.push_back(std::move(thread));
    }
    if (threads.empty())
        return std::nullopt;
    return threads;
}

std::string VantorLiveReport::plainText(const std::vector<Thread>& threads)
{
    std::ostringstream out;
    for (const auto& thread : threads)
        out << "Thread " << thread.id << " \"" << thread.name << "\" state " << thread.state << ", waits in "
            << thread.waitChannel << ", syscall " << thread.systemCall << '\n';
    return out.str();
}
