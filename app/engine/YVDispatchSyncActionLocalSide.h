#pragma once

// What the file and folder tasks check on disk before they replace, remove or reach a local item, and how
// they make their own changes: whether a file is still what the decision saw, whether a placeholder holds
// nothing of the user's, whether a path passes through a symbolic link, and changes the file watch keeps
// silent.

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

// A symbolic link stands at the path or at one of its folders below the root: anything written, moved,
// deleted or read there would reach outside the sync root. Components that do not exist end the walk.
bool passesThroughLink(const std::string& root, const std::string& path);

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
