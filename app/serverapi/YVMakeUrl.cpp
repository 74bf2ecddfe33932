/*
 * Turns a list of paths into addresses of drive web pages. Both page builders look each path up in
 * the merged tree, skip what is not a file node, and join the percent-encoded resource keys in the
 * order given. Nothing is stored between calls, so a result reflects the tree as it is at that
 * moment.
 */
#include "app/serverapi/YVMakeUrl.h"

#include "app/foundation/YVStringAdditions.h"
#include "app/serverapi/YVDeployHosts.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVTreeNodeManger.h"

#include <cctype>

namespace {

// The file node of a path, or nothing for folders and unknown paths.
std::shared_ptr<YVMergeFile> fileNodeAt(const std::string& path)
{
    // The cast gives null both for a path the tree does not know and for a node of another type,
    // so callers need one check.
    return std::dynamic_pointer_cast<YVMergeFile>(YVTreeNodeManger::getTreeNodeWithPath(path));
}

} // namespace

std::string YVMakeUrl::driveWebBaseUrl()
{
    std::string url = "https://";
    url.append(YVDeployHosts::kDriveWebHost);
    return url;
}

std::optional<std::string> YVMakeUrl::makeSendEmailUrl(const std::vector<std::string>& paths)
{
    std::string keys;
    for (const auto& path : paths) {
        const auto file = fileNodeAt(path);
        if (!file)
            continue;
        keys.append("&key=");
        keys.append(pageKey(file->resourceKey()));
    }
    if (keys.empty())
        return std::nullopt;
    std::string url = driveWebBaseUrl();
    url.append("/passToMail?");
    // Copying from index 1 drops the leading "&": "&key=A&key=B" follows the "?" as "key=A&key=B".
    url.append(keys, 1);
    return url;
}

std::optional<std::string> YVMakeUrl::makeLockInfoUrl(const std::vector<std::string>& paths)
{
    const std::string separator = YVStringAdditions::encode("|").value_or("%7C");
    std::string keys;
    for (const auto& path : paths) {
        const auto file = fileNodeAt(path);
        if (!file || !file->isLocked())
            continue;
        const auto key = file->resourceKey();
        if (key.empty())
            continue;
        keys.append(pageKey(key));
        keys.append(separator);
    }
    if (keys.empty())
        return std::nullopt;
    // Each key was followed by a separator, so the last one is cut off; the check above guarantees
    // there is one to cut.
    keys.resize(keys.size() - separator.size());
    std::string url = driveWebBaseUrl();
    url.append("/forward?cmd=shortcut&page=lockInfo/");
    url.append(keys);
    return url;
}

std::string YVMakeUrl::pageKey(const std::string& resourceKey)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // Bytes are taken as unsigned because a negative char would be invalid for isalnum and as an
    // index into kHex. "&" is 0x26 and becomes "%26".
    for (const unsigned char c : resourceKey) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded.push_back(static_cast<char>(c));
            continue;
        }
        encoded.push_back('%');
        encoded.push_back(kHex[c >> 4]);
        encoded.push_back(kHex[c & 0xF]);
    }
    return encoded;
}
