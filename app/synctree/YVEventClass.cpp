/*
 * Builds change records that hold one half each and merges them. The two factories fill opposite
 * halves under a shared file number, and update() lays one record over another, so an origin half
 * and a current half can arrive in either order and give the same record.
 */
#include "app/synctree/YVEventClass.h"

std::shared_ptr<YVEventClass> YVEventClass::eventWithFileNO(const std::string& fileNo,
                                                            const std::shared_ptr<YVMergeBase>& currentNode,
                                                            const std::string& currentPath)
{
    if (fileNo.empty())
        return nullptr;
    auto event = std::make_shared<YVEventClass>();
    event->fileNo = fileNo;
    event->currentNode = currentNode;
    event->currentPath = currentPath;
    return event;
}

std::shared_ptr<YVEventClass> YVEventClass::eventWithFileNO(const std::string& fileNo,
                                                            const std::shared_ptr<YVMergeBase>& orgNode,
                                                            const std::string& orgPath, const std::string& resourceKey)
{
    if (fileNo.empty())
        return nullptr;
    auto event = std::make_shared<YVEventClass>();
    event->fileNo = fileNo;
    event->orgNode = orgNode;
    event->orgPath = orgPath;
    event->resourceKey = resourceKey;
    return event;
}

void YVEventClass::update(const YVEventClass& other)
{
    // Each field is judged on its own. A node that was never set or has already been destroyed
    // locks to null and leaves this record's node in place, even when the path beside it is
    // replaced.
    if (auto node = other.currentNode.lock())
        currentNode = node;
    if (auto node = other.orgNode.lock())
        orgNode = node;
    if (!other.orgPath.empty())
        orgPath = other.orgPath;
    if (!other.currentPath.empty())
        currentPath = other.currentPath;
    if (!other.resourceKey.empty())
        resourceKey = other.resourceKey;
    if (!other.fileNo.empty())
        fileNo = other.fileNo;
}
