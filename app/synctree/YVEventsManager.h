#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

class YVEventClass;
class YVMergeBase;

namespace platform {
template <typename T> class NoDestructor;
}

// What the decision pass makes of a recorded change for one node.
enum class YVEventAction : std::int64_t {
    FileEvent_None = 0,
    FileEvent_Move = 100,
    FileEvent_MoveOut = 101,
    FileEvent_NoOrigin = 102,
    FileEvent_Copy = 103,
};

// The process-wide record of local changes by file number, filled by the local load and read by the
// decision pass. The map sits behind one shared mutex: a read issued after a write sees it. Records are
// made on the engine thread only, so the merge of two halves runs outside the lock.
class YVEventsManager
{
public:
    static YVEventsManager& shareManager();

    // Records one sighting: merged into the record of the same file number, else stored. A record whose
    // file number is not a number above 0 is ignored.
    void addMapEvent(const std::shared_ptr<YVEventClass>& event);
    // The record of the file number; null for numbers below 1.
    std::shared_ptr<YVEventClass> findEventByFileNumber(std::int64_t fileNumber) const;
    YVEventAction checkEventAction(const std::shared_ptr<YVEventClass>& event,
                                   const std::shared_ptr<YVMergeBase>& currentNode) const;
    void clear();

private:
    YVEventsManager() = default;
    friend class platform::NoDestructor<YVEventsManager>;

    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<YVEventClass>> hashEventsMap;
};
