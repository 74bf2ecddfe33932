#pragma once

// Opens a web page in the user's browser (or a local folder in the file manager): `xdg-open` with the URL as its one argument, never a shell.
// Only absolute http and https URLs are opened; anything else is refused. Tests install an opener of
// their own that records the URLs instead.

#include <functional>
#include <string>

namespace platform {

class UrlOpener
{
public:
    using Opener = std::function<bool(const std::string& url)>;

    // True when the URL was handed to the browser (the installed opener's answer).
    static bool open(const std::string& url);
    // True for "http://" and "https://" URLs (scheme in any case) with a host and no control characters.
    static bool isWebUrl(const std::string& url);
    // Shows a local folder or file in the file manager: `xdg-open` with the absolute path as its one
    // argument (through the installed opener too). Relative paths and control characters are refused.
    static bool openLocation(const std::string& path);
    // Replaces the opener (empty: xdg-open again). Install before any thread may open a page.
    static void setOpener(Opener opener);

private:
    static bool openWithDesktop(const std::string& url);
};

} // namespace platform
