#pragma once

#include <memory>
#include <string>

class YVMergeBase;

// One recorded change of one item during a build, keyed by its file number: where its last-synced row
// put it (origin) and where it stands now (current). The nodes are held weakly, so a record outlives a
// discarded tree only as paths and keys.
class YVEventClass
{
public:
    // A record of the current half; null when the file number text is empty.
    static std::shared_ptr<YVEventClass> eventWithFileNO(const std::string& fileNo,
                                                         const std::shared_ptr<YVMergeBase>& currentNode,
                                                         const std::string& currentPath);
    // A record of the origin half with the row's resource key; null when the file number text is empty.
    static std::shared_ptr<YVEventClass> eventWithFileNO(const std::string& fileNo,
                                                         const std::shared_ptr<YVMergeBase>& orgNode,
                                                         const std::string& orgPath, const std::string& resourceKey);

    // Merges the other record into this one; absent values never erase present ones.
    void update(const YVEventClass& other);

    std::string fileNo;
    std::string orgPath;
    std::string currentPath;
    std::string resourceKey;
    std::weak_ptr<YVMergeBase> orgNode;
    std::weak_ptr<YVMergeBase> currentNode;
};
