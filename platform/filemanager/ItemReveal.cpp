/*
 * Gives showItems() the first try; only its failure leads to a folder being worked out from the
 * path and opened.
 */
#include "platform/filemanager/ItemReveal.h"

#include "platform/filemanager/ShowItems.h"
#include "platform/process/UrlOpener.h"

#include <filesystem>

namespace platform::filemanager {

bool showItem(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return false;
    if (showItems({path}))
        return true;
    std::error_code ignored;
    // A folder is opened itself, anything else through its parent: for /a/b.txt that is /a.
    const auto folder = std::filesystem::is_directory(path, ignored) ? std::filesystem::path(path)
                                                                     : std::filesystem::path(path).parent_path();
    if (!std::filesystem::exists(folder, ignored))
        return false;
    return platform::UrlOpener::openLocation(folder.string());
}

} // namespace platform::filemanager
