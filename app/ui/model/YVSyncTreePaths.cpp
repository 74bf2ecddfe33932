/*
 * Takes path text apart and joins it again by plain string work, with no look at the disk and no
 * handling of "." or "..". components keeps a leading "/" as an entry of its own, and
 * joinComponents relies on appendingComponent to clean up the doubled slash this brings. Only
 * isSameOrInside compares decomposed text; the others take the bytes as given.
 */
#include "app/ui/model/YVSyncTreePaths.h"

#include "app/foundation/YVUnicodeText.h"

namespace yvsyncpaths {

std::string deletingLastComponent(std::string_view path)
{
    // The size test keeps a lone "/" from being stripped to nothing; "/a/b/" loses its last slash
    // and gives "/a".
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

std::string lastComponent(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    // The root has no name after its slash, so it is returned whole instead of as an empty string.
    if (slash == std::string_view::npos || path == "/")
        return std::string(path);
    return std::string(path.substr(slash + 1));
}

std::string appendingComponent(std::string_view base, std::string_view component)
{
    std::string joined(base);
    if (!component.empty()) {
        if (!joined.empty())
            joined += '/';
        joined += component;
    }
    std::string path;
    path.reserve(joined.size());
    for (const char c : joined) {
        if (c == '/' && !path.empty() && path.back() == '/')
            continue;
        path += c;
    }
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string removingAll(std::string text, std::string_view part)
{
    // find matches an empty part at once and erase would then remove nothing, so the loop would
    // never end.
    if (part.empty())
        return text;
    // The search resumes at the cut, so a match that forms across it stays: removing "ab" from
    // "aabb" leaves "ab".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at))
        text.erase(at, part.size());
    return text;
}

std::vector<std::string> components(std::string_view path)
{
    std::vector<std::string> parts;
    if (!path.empty() && path.front() == '/')
        parts.emplace_back("/");
    for (auto& part : splitAtSlashes(path)) {
        if (!part.empty())
            parts.push_back(std::move(part));
    }
    return parts;
}

std::string joinComponents(const std::vector<std::string>& parts)
{
    std::string path;
    for (const auto& part : parts)
        path = appendingComponent(path, part);
    return path;
}

std::vector<std::string> splitAtSlashes(std::string_view path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        parts.emplace_back(
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            return parts;
        start = slash + 1;
    }
}

bool isSameOrInside(std::string_view path, std::string_view base)
{
    const auto whole = YVUnicodeText::decomposed(path);
    auto folder = YVUnicodeText::decomposed(base);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty() || whole.compare(0, folder.size(), folder) != 0)
        return false;
    // The root already ends in the slash tested for: in "/a" the character after it is "a", so it
    // needs its own case.
    return whole.size() == folder.size() || whole[folder.size()] == '/' || folder == "/";
}

} // namespace yvsyncpaths
