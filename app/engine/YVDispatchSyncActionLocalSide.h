#pragma once

// What the file task checks on disk before it replaces, uploads or removes a local file: whether the file
// is still what the decision saw, and whether a marked placeholder holds bytes that are not the server's.

#include "app/synctree/YVMergeFile.h"
#include "platform/fswatch/OwnChanges.h"

#include <string>
#include <utility>
#include <vector>

namespace yvdispatch {

// The item at the path is the local side the node was decided on: its size, its modification date (whole
// seconds) and, when known, its file number; an item where the node knew none is not. Nothing at the path,
// or a placeholder holding no data, counts as unchanged: nothing of the user's is there to replace.
bool standsAsDecided(const YVMergeFile& node, const std::string& path);

// The file carries the placeholder marker and holds no data of its own; with a file number given, only
// when the file has that number.
bool isEmptyPlaceholder(const std::string& path, std::int64_t fileNumber = 0);

// The file carries the placeholder marker but some program wrote into it: its bytes stand among zeros
// where the server's content was never fetched, so it is neither the server's file nor a whole edit.
bool isWrittenPlaceholder(const std::string& path);

} // namespace yvdispatch

namespace yvdispatch {

// A symbolic link stands at the path or at one of its folders below the root: anything written, moved,
// deleted or read there would reach outside the sync root. Components that do not exist end the walk.
bool passesThroughLink(const std::string& root, const std::string& path);

} // namespace yvdispatch

namespace yvdispatch {

// Runs a change of the disk as this program's own (a local rename, move or removal a task makes): the file
// watch is told of the paths before and of the outcome after, so that the change does not come back as the
// user's. A change that failed is withdrawn.
template <typename Change>
bool asOwnChange(platform::fswatch::OwnChangeKind kind, std::vector<std::string> paths, const std::string& resultPath,
                 Change&& change)
{
    platform::fswatch::OwnChanges::Scope scope(kind, std::move(paths));
    if (!change())
        return false;
    scope.settle(resultPath);
    return true;
}

} // namespace yvdispatch
