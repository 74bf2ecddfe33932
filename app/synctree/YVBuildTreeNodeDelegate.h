#pragma once

#include "app/foundation/YVError.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class YVMergeRootFolder;

// How the tree manager reports a build to the sync engine, and what it asks of it. The engine
// implements it; the tree manager holds it weakly.
class YVBuildTreeNodeDelegate
{
public:
    virtual ~YVBuildTreeNodeDelegate() = default;

    // Once at the end of a build while the engine runs.
    virtual void buildTreeCompleted(const std::shared_ptr<YVMergeRootFolder>& rootNode) = 0;
    // At the moment a build step fails, with the build-failure code; path and error may be absent.
    virtual void buildTreeFailed(std::int64_t code, const std::optional<std::string>& path,
                                 const std::optional<YVError>& error) = 0;
    // The sync root path, read at the start of every build.
    virtual std::string buildTreeWithRootPath() = 0;
    // YES once the tree of the current pass is built; the tree queries ask it.
    virtual bool isFinishCacheTreeForSync() = 0;
    // The engine-state check of every build step.
    virtual bool isSyncEngineRunning() = 0;
};
