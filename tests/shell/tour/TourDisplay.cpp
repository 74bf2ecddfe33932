/*
 * Drives and observes a running desktop program from outside, by starting X11 command-line tools
 * and reading what they print. Window queries go from a process id to window ids, then to a
 * position, size and title for each id; the two waiting functions repeat that query until a
 * caller's predicate is satisfied or time runs out. Input functions send mouse and keyboard events
 * and then pause, so the program has time to react before the next step. Screenshots are left to a
 * separate program given at construction, which receives a region in screen coordinates, the same
 * coordinates the window frames use.
 */
#include "tests/shell/tour/TourDisplay.h"

#include "platform/process/ProcessRunner.h"

#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>

namespace tour {

namespace {

using namespace std::chrono_literals;

// Empty lines are dropped, so output that is blank gives an empty list rather than one empty id to
// look up.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            result.push_back(line);
    return result;
}

// Returns nothing when the geometry can't be read in full, for instance because the window closed
// after its id was listed. Missing frame extents are no failure: the frame then stays the bare
// client area.
std::optional<Window> windowOf(const std::string& id)
{
    // xwininfo, not xdotool: under a window manager that reparents, xdotool counts the frame in twice.
    const auto info = platform::runProcess({"xwininfo", "-id", id});
    static const std::regex left(R"(Absolute upper-left X:\s*(-?\d+))");
    static const std::regex top(R"(Absolute upper-left Y:\s*(-?\d+))");
    // Anchored to the start of a line so that a window title containing "Width:" on the first line
    // of the output isn't taken for the size.
    static const std::regex width(R"(\n\s*Width:\s*(\d+))");
    static const std::regex height(R"(\n\s*Height:\s*(\d+))");
    std::smatch x;
    std::smatch y;
    std::smatch w;
    std::smatch h;
    if (!info.succeeded() || !std::regex_search(info.output, x, left) || !std::regex_search(info.output, y, top) ||
        !std::regex_search(info.output, w, width) || !std::regex_search(info.output, h, height))
        return std::nullopt;
    Window window;
    window.id = id;
    window.frame = {std::stoi(x[1]), std::stoi(y[1]), std::stoi(w[1]), std::stoi(h[1])};
    // The window manager's frame around it: the title bar and the borders count.
    const auto extents = platform::runProcess({"xprop", "-id", id, "_NET_FRAME_EXTENTS"});
    static const std::regex sides(R"(=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+))");
    std::smatch frame;
    // The property lists left, right, top, bottom, hence group 3 for the top. A client area at
    // 100,130 of 800x600 with extents 4, 4, 30, 4 becomes a frame at 96,100 of 808x634.
    if (extents.succeeded() && std::regex_search(extents.output, frame, sides)) {
        const int left = std::stoi(frame[1]);
        const int top = std::stoi(frame[3]);
        window.frame = {window.frame.x - left, window.frame.y - top, window.frame.width + left + std::stoi(frame[2]),
                        window.frame.height + top + std::stoi(frame[4])};
    }
    auto name = platform::runProcess({"xdotool", "getwindowname", id}).output;
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    window.title = name;
    return window;
}

} // namespace

Display::Display(std::filesystem::path shotProgram, std::filesystem::path shotFolder)
    : shotProgram_(std::move(shotProgram)), shotFolder_(std::move(shotFolder))
{
}

std::vector<Window> Display::shownWindows(int pid)
{
    std::vector<Window> windows;
    const auto ids = platform::runProcess({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
    // Windows no larger than one pixel in either direction are left out, as are ids whose geometry
    // can't be read. The order of the search output is kept, and waitForWindow depends on it.
    for (const auto& id : lines(ids.output))
        if (auto window = windowOf(id); window && window->frame.width > 1 && window->frame.height > 1)
            windows.push_back(std::move(*window));
    return windows;
}

// Looks at least once, even with a zero timeout. The deadline is checked after the query and the
// pause, so the call can last somewhat longer than asked.
std::optional<Window> Display::waitForWindow(int pid, const std::function<bool(const Window&)>& wanted,
                                             std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    do {
        const auto windows = shownWindows(pid);
        // Searched from the back, so when several windows match, the one listed last wins.
        for (auto it = windows.rbegin(); it != windows.rend(); ++it)
            if (wanted(*it))
                return *it;
        std::this_thread::sleep_for(150ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// The predicate describes the windows that must disappear, not the state of being gone. True as
// soon as no listed window matches it, which includes an empty list.
bool Display::waitUntilGone(int pid, const std::function<bool(const Window&)>& gone, std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    do {
        const auto windows = shownWindows(pid);
        if (std::none_of(windows.begin(), windows.end(), gone))
            return true;
        std::this_thread::sleep_for(150ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

Rect Display::availableArea()
{
    const auto workArea = platform::runProcess({"xprop", "-root", "_NET_WORKAREA"});
    static const std::regex values(R"(=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+))");
    std::smatch match;
    // The property holds four numbers per desktop; the search stops at the first four, those of
    // the first desktop. Without the property, the whole screen is used.
    if (workArea.succeeded() && std::regex_search(workArea.output, match, values))
        return {std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4])};
    return screenArea();
}

Rect Display::screenArea()
{
    const auto screen = platform::runProcess({"xdotool", "getdisplaygeometry"});
    std::istringstream in(screen.output);
    Rect area;
    in >> area.width >> area.height;
    return area;
}

// One line per window, such as "123 'Files' 96,100 808x634", with a placeholder line for an empty
// list so the text is never blank.
std::string Display::describe(const std::vector<Window>& windows)
{
    std::string text;
    for (const auto& window : windows)
        text += window.id + " '" + window.title + "' " + std::to_string(window.frame.x) + "," +
                std::to_string(window.frame.y) + " " + std::to_string(window.frame.width) + "x" +
                std::to_string(window.frame.height) + "\n";
    return text.empty() ? "(no window)\n" : text;
}

void Display::click(int x, int y, int button)
{
    // Waits for the pointer to arrive before the button is pressed, otherwise the click could land
    // at the old position.
    platform::runProcess({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(100ms);
    platform::runProcess({"xdotool", "click", std::to_string(button)});
    std::this_thread::sleep_for(200ms);
}

void Display::clicks(int x, int y, int times)
{
    platform::runProcess({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(100ms);
    // One command sends the whole series, 80 ms apart. Repeated calls to click would put at least
    // 300 ms of pauses between presses, which may be too slow to count as a double click.
    platform::runProcess({"xdotool", "click", "--repeat", std::to_string(times), "--delay", "80", "1"});
    std::this_thread::sleep_for(200ms);
}

void Display::key(const std::vector<std::string>& keys)
{
    std::vector<std::string> command{"xdotool", "key", "--delay", "120"};
    // Every entry becomes its own argument, so the keys are pressed one after another; a
    // combination has to be a single entry such as "ctrl+c".
    command.insert(command.end(), keys.begin(), keys.end());
    platform::runProcess(command);
    std::this_thread::sleep_for(200ms);
}

void Display::type(const std::string& text)
{
    platform::runProcess({"xdotool", "type", "--delay", "40", text});
    std::this_thread::sleep_for(200ms);
}

void Display::focus(const Window& window)
{
    // Through the window manager, as a click on the window would: its key bindings then act on it.
    platform::runProcess({"xdotool", "windowactivate", "--sync", window.id});
    std::this_thread::sleep_for(300ms);
}

bool Display::shoot(const Window& window, const std::string& name) const
{
    // The screen where the window is, frame and all, as the user sees it (a window holding a browser's surface
    // cannot be read on its own).
    return shootRegion(window.frame, name);
}

// The name comes without its extension. The result is that of the screenshot program; the image
// itself isn't checked here.
bool Display::shootRegion(const Rect& region, const std::string& name) const
{
    return platform::runProcess({shotProgram_.string(), (shotFolder_ / (name + ".png")).string(), "root",
                                 std::to_string(region.x), std::to_string(region.y), std::to_string(region.width),
                                 std::to_string(region.height)})
        .succeeded();
}

// The keys must be sorted in ascending order, as the binary search relies on it. The match is
// exact and case-sensitive: "my__key" is looked up as "my_key".
bool showsKey(const std::string& text, const std::vector<std::string>& keys)
{
    // A menu of the file manager doubles the underscores a label shows.
    std::string shown = std::regex_replace(text, std::regex("__"), "_");
    // A window's title carries the program's name after a dash.
    if (const auto dash = shown.find(" \xE2\x80\x94 "); dash != std::string::npos)
        shown.erase(dash);
    return !shown.empty() && std::binary_search(keys.begin(), keys.end(), shown);
}

} // namespace tour
