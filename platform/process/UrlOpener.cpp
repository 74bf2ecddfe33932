#include "platform/process/UrlOpener.h"

#include "platform/process/DetachedProcess.h"

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace platform {

namespace {

// On a desktop it knows, xdg-open hands the address to the desktop and ends at once with its answer; elsewhere
// it runs the application itself until the user closes it. Its answer is awaited this long, and past it the
// address counts as open: the application then runs in xdg-open's place and must never be stopped with it.
constexpr std::chrono::seconds kOpenAnswerBound{3};

struct OpenerSlot
{
    std::mutex mutex;
    UrlOpener::Opener opener;
};

OpenerSlot& slot()
{
    static OpenerSlot instance;
    return instance;
}

bool startsWithScheme(const std::string& url, std::string_view scheme)
{
    if (url.size() <= scheme.size())
        return false;
    return std::equal(scheme.begin(), scheme.end(), url.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

} // namespace

bool UrlOpener::isWebUrl(const std::string& url)
{
    if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f || c == ' '; }))
        return false;
    std::size_t hostStart = 0;
    if (startsWithScheme(url, "https://"))
        hostStart = 8;
    else if (startsWithScheme(url, "http://"))
        hostStart = 7;
    else
        return false;
    return hostStart < url.size() && url[hostStart] != '/' && url[hostStart] != '?' && url[hostStart] != '#';
}

bool UrlOpener::open(const std::string& url)
{
    if (!isWebUrl(url))
        return false;
    Opener opener;
    {
        std::lock_guard lock(slot().mutex);
        opener = slot().opener;
    }
    return opener ? opener(url) : openWithDesktop(url);
}

bool UrlOpener::openLocation(const std::string& path)
{
    if (path.empty() || path.front() != '/' ||
        std::any_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        return false;
    Opener opener;
    {
        std::lock_guard lock(slot().mutex);
        opener = slot().opener;
    }
    return opener ? opener(path) : openWithDesktop(path);
}

void UrlOpener::setOpener(Opener opener)
{
    std::lock_guard lock(slot().mutex);
    slot().opener = std::move(opener);
}

bool UrlOpener::openWithDesktop(const std::string& url)
{
    const DetachedRun run = runDetachedFor({"xdg-open", url}, kOpenAnswerBound);
    if (!run.start.started())
        return false;
    return !run.status || (WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 0);
}

} // namespace platform
