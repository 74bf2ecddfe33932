/*
 * Splits and joins paths purely as text: the file system is not asked, and "." and ".." are
 * ordinary components. Trailing slashes are dropped before a path is joined or cut, while the root
 * "/" stays whole.
 */
#include "app/foundation/YVPathText.h"

namespace {

// Drops trailing slashes but keeps a lone "/".
std::string_view withoutTrailingSlashes(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

} // namespace

std::vector<std::string> YVPathText::pathComponents(std::string_view path)
{
    std::vector<std::string> components;
    if (path.empty())
        return components;
    if (path.front() == '/')
        components.emplace_back("/");
    size_t start = 0;
    while (start < path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string_view::npos ? path.size() : slash;
        // An empty piece between neighbouring slashes is skipped, so "/a//b" gives "/", "a", "b".
        if (end > start)
            components.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    // A trailing slash counts as a last component "/", so "/a/" gives "/", "a", "/". A path of
    // slashes alone keeps just the root entry.
    if (path.size() > 1 && path.back() == '/' && path.find_first_not_of('/') != std::string_view::npos)
        components.emplace_back("/");
    return components;
}

std::string YVPathText::appendingPathComponent(std::string_view path, std::string_view component)
{
    // Slashes at the joint shrink to one: "/a/" and "/b" give "/a/b". An empty path adds none, so
    // "" and "/b" give the relative "b".
    while (!component.empty() && component.front() == '/')
        component.remove_prefix(1);
    std::string joined(withoutTrailingSlashes(path));
    if (!joined.empty() && joined.back() != '/' && !component.empty())
        joined += '/';
    joined += component;
    return joined;
}

std::string YVPathText::lastPathComponent(std::string_view path)
{
    path = withoutTrailingSlashes(path);
    if (path == "/")
        return "/";
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string YVPathText::deletingLastPathComponent(std::string_view path)
{
    path = withoutTrailingSlashes(path);
    if (path == "/")
        return "/";
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return "";
    // Slashes before the removed component go too: "/a//b" gives "/a". Nothing is left for "/a",
    // whose parent is the root.
    std::string_view parent = withoutTrailingSlashes(path.substr(0, slash));
    return parent.empty() ? "/" : std::string(parent);
}
