#pragma once

// The builder's form of the configuration rows, shared by its two sources.

#include "app/database/YVLocalSyncInfo.h"
#include "app/synctree/YVTreeNodeManger.h"

#include <string>
#include <vector>

// The configuration rows with their local and server paths folded (case and composition) once per
// list, so a comparison folds only its own path.
struct YVTreeNodeManger::SyncSettings
{
    std::vector<YVLocalSyncInfo> rows;
    std::vector<std::string> foldedLocal;
    std::vector<std::string> foldedServer;
};
