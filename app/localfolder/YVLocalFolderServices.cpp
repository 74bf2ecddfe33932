/*
 * Hooks one object into both the tree nodes and the sync database, so that those layers can call
 * up without knowing the classes that do the work. The overrides pass their arguments on to the
 * database, the attribute code, the share records or the tree's badge sink and keep no state.
 * Until install() has run, neither layer is given this object.
 */
#include "app/localfolder/YVLocalFolderServices.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "platform/core/NoDestructor.h"

namespace {

YVLocalFolderServices& instance()
{
    // Both layers are handed a raw pointer to this object, so it is built once and not destroyed
    // at exit.
    static platform::NoDestructor<YVLocalFolderServices> services;
    return *services;
}

} // namespace

void YVLocalFolderServices::install()
{
    YVTreeNodeServices::setShared(&instance());
    YVDatabaseServices::setShared(&instance());
}

void YVLocalFolderServices::uninstall()
{
    YVTreeNodeServices::setShared(nullptr);
    YVDatabaseServices::setShared(nullptr);
}

void YVLocalFolderServices::removeFailItem(std::int64_t fileNumber, const std::string& resourceKey,
                                           const std::string& relativePath)
{
    // Does nothing when the manager has no database to hand out.
    if (const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr())
        database->removeFailItemWithFileNumber(fileNumber, resourceKey, relativePath);
}

bool YVLocalFolderServices::isSetReadOnlyAttrForPath(const std::string& path)
{
    return YVFileTypeManager::isSetReadOnlyAttrForPath(path);
}

void YVLocalFolderServices::saveTreeNodeExtensionInfoToLocal(const YVMergeBase& node)
{
    YVSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(node);
}

// The call inside is qualified to run the base class's version; the bare name would be this
// override calling itself without end.
void YVLocalFolderServices::sendMessageToUpdateFinderIcon(const std::string& path, std::uint16_t syncStatus,
                                                          bool isLocked, bool isLink)
{
    // One badge sink for the tree and the database: the tree services' own (it logs once until the
    // Finder bridge is built).
    YVTreeNodeServices::sendMessageToUpdateFinderIcon(path, syncStatus, isLocked, isLink);
}
