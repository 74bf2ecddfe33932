#pragma once

// The builder's form of the configuration rows, shared by its two sources.

#include "app/database/YVLocalSyncInfo.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/synctree/YVTreeNodeManger.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

// The configuration rows with their local and server paths folded (case and composition) once per
// list, so a comparison folds only its own path.
struct YVTreeNodeManger::SyncSettings
{
    std::vector<YVLocalSyncInfo> rows;
    std::vector<std::string> foldedLocal;
    std::vector<std::string> foldedServer;
};

namespace treebuild {

inline bool isAscii(std::string_view text)
{
    return YVUnicodeText::isPlainAscii(text);
}

// The folded form of a path for the configuration comparison: plain ASCII only lowers its letters.
std::string foldedPath(std::string_view path);
// The decomposed (NFD) key of a relative path: plain ASCII is its own.
std::string decomposedKey(std::string_view path);

} // namespace treebuild
