#pragma once

// The tour's hands and eyes on the X display: the shown windows of a process with their titles and frames, the
// pointer's clicks and the keyboard (real X events through xdotool), and pictures of windows saved as PNGs (the
// yv_window_shot program). Every call is a process of its own; DISPLAY names the display.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tour {

struct Rect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool contains(const Rect& other) const
    {
        return other.x >= x && other.y >= y && other.right() <= right() && other.bottom() <= bottom();
    }
};

struct Window
{
    std::string id;
    std::string title;
    // With the window manager's title bar and borders.
    Rect frame;
};

class Display
{
public:
    Display(std::filesystem::path shotProgram, std::filesystem::path shotFolder);

    // The mapped windows of the process, in stacking order, with their titles and frames.
    static std::vector<Window> shownWindows(int pid);
    // Waits for a shown window of the process that `wanted` accepts (the newest such); none after `within`.
    static std::optional<Window> waitForWindow(int pid, const std::function<bool(const Window&)>& wanted,
                                               std::chrono::milliseconds within);
    // Waits until no shown window of the process is accepted by `gone`.
    static bool waitUntilGone(int pid, const std::function<bool(const Window&)>& gone, std::chrono::milliseconds within);
    // The area windows may take: the work area the desktop announces, else the whole screen.
    static Rect availableArea();
    // The whole screen.
    static Rect screenArea();
    static std::string describe(const std::vector<Window>& windows);

    static void click(int x, int y, int button = 1);
    // Clicks `times` in a row at the point, as fast as a person clicks.
    static void clicks(int x, int y, int times);
    static void key(const std::vector<std::string>& keys);
    static void type(const std::string& text);
    // Gives the window the keyboard as a click on it would.
    static void focus(const Window& window);

    // Saves the picture of the window with its frame (or of a rectangle of the screen) as NAME.png in the shot
    // folder.
    bool shoot(const Window& window, const std::string& name) const;
    bool shootRegion(const Rect& region, const std::string& name) const;
    const std::filesystem::path& shotFolder() const { return shotFolder_; }

private:
    std::filesystem::path shotProgram_;
    std::filesystem::path shotFolder_;
};

// Whether a title, a label or a menu's item reads as a key of the string tables: the whole text (a menu's label
// with its mnemonic marks undone) or, for a window's title, the part before the program's name.
bool showsKey(const std::string& text, const std::vector<std::string>& keys);

} // namespace tour
