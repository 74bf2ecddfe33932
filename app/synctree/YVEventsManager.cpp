/*
 * Collects the origin and current halves of local changes in one map and turns a finished record
 * into a verdict for a node. addMapEvent() merges halves that carry the same file number,
 * findEventByFileNumber() fetches the record, and checkEventAction() compares the node with the
 * record's two ends. Both halves have to be added before the verdict is asked for, since a missing
 * end changes the result.
 */
#include "app/synctree/YVEventsManager.h"

#include "app/logging/YVLog.h"
#include "app/synctree/YVEventClass.h"
#include "app/synctree/YVMergeFolder.h"
#include "platform/core/NoDestructor.h"

#include <charconv>
#include <mutex>

namespace {

// The number of a file-number text; 0 for text that is not a whole number.
std::int64_t fileNumberOf(const std::string& text)
{
    std::int64_t value = 0;
    // The end check rejects trailing characters, and the error check rejects empty and overflowing
    // text: "42" gives 42, while "42a" and "" give 0.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

void logNoOrigin(const YVMergeBase& node)
{
    const auto parent = node.parent();
    YVLogError(YVLogCategoryDetermine,
               "FileEventActoin: no origin node, name: {}, resouceKey: {}, parent: {}, fileNo: {}; the database may "
               "not have been updated in time",
               node.name(), node.resourceKey(), parent ? parent->name() : std::string(), node.fileNO());
}

YVEventAction logMoveOrCopy(YVEventAction action, const YVMergeBase& org, const YVMergeBase& current)
{
    if (action == YVEventAction::FileEvent_Copy)
        YVLogInfo(YVLogCategoryDetermine,
                  "FileEventActoin: FileEvent_Copy, orgPath: {}, currentPath: {}, resouceKey: {}",
                  org.getRelativePath(), current.getRelativePath(), current.resourceKey());
    else
        YVLogInfo(YVLogCategoryDetermine,
                  "FileEventActoin: FileEvent_Move, orgPath: {}, currentPath: {}, resouceKey: {}",
                  org.getRelativePath(), current.getRelativePath(), current.resourceKey());
    return action;
}

YVEventAction moveOrCopy(const YVMergeBase& org, const YVMergeBase& current)
{
    // Origin and current nodes with different sync types make a copy; equal sync types make a
    // move.
    const auto action =
        org.syncType() != current.syncType() ? YVEventAction::FileEvent_Copy : YVEventAction::FileEvent_Move;
    return logMoveOrCopy(action, org, current);
}

} // namespace

YVEventsManager& YVEventsManager::shareManager()
{
    static platform::NoDestructor<YVEventsManager> instance;
    return *instance;
}

void YVEventsManager::addMapEvent(const std::shared_ptr<YVEventClass>& event)
{
    // Since unreadable text counts as 0, this one test drops both malformed and non-positive file
    // numbers before they can become keys.
    if (!event || fileNumberOf(event->fileNo) <= 0)
        return;
    std::shared_ptr<YVEventClass> existing;
    {
        std::shared_lock lock(mutex_);
        if (const auto found = hashEventsMap.find(event->fileNo); found != hashEventsMap.end())
            existing = found->second;
    }
    if (existing) {
        // Merging in place keeps the stored object, so holders of a record fetched earlier see the
        // added half too.
        existing->update(*event);
        return;
    }
    std::unique_lock lock(mutex_);
    hashEventsMap.emplace(event->fileNo, event);
}

std::shared_ptr<YVEventClass> YVEventsManager::findEventByFileNumber(std::int64_t fileNumber) const
{
    if (fileNumber < 1)
        return nullptr;
    std::shared_lock lock(mutex_);
    // Keys are texts, so the number is looked up in its plain decimal form: 42 finds the key "42".
    const auto found = hashEventsMap.find(std::to_string(fileNumber));
    return found == hashEventsMap.end() ? nullptr : found->second;
}

YVEventAction YVEventsManager::checkEventAction(const std::shared_ptr<YVEventClass>& event,
                                                const std::shared_ptr<YVMergeBase>& node) const
{
    if (!event || !node)
        return YVEventAction::FileEvent_None;
    // Locking both ends first keeps the nodes alive through the comparisons and log calls below.
    // An end whose tree was discarded counts as missing.
    const auto org = event->orgNode.lock();
    const auto current = event->currentNode.lock();
    // node is not null here, so a missing origin can't match it. With both ends alive, asking
    // about the origin or the current node gives the same move or copy verdict.
    if (node == org) {
        if (!current) {
            YVLogInfo(YVLogCategoryDetermine, "FileEventActoin: FileEvent_MoveOut, orgPath: {}, resouceKey: {}",
                      org->getRelativePath(), org->resourceKey());
            return YVEventAction::FileEvent_MoveOut;
        }
        return moveOrCopy(*org, *current);
    }
    if (node == current) {
        // The item stands here now, but its last-synced place is unknown, so neither a move nor a
        // copy can be told.
        if (!org) {
            logNoOrigin(*node);
            return YVEventAction::FileEvent_NoOrigin;
        }
        return moveOrCopy(*org, *current);
    }
    if (current)
        logNoOrigin(*node);
    return YVEventAction::FileEvent_None;
}

void YVEventsManager::clear()
{
    std::unique_lock lock(mutex_);
    hashEventsMap.clear();
}
