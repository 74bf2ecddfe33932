#pragma once

#include "VantorSDK/Storage/VantorLogRecord.h"

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Compares texts as the platform's numeric search does: runs of digits by their value ("999" < "1000"), the rest
// character by character.
struct VantorNumericTextLess
{
    bool operator()(const std::string& a, const std::string& b) const;
};

// Records keyed by record id, at most `countLimit` of them (0: no limit). Storing into a full cache first evicts
// the entry with the numerically smallest key, the oldest record, even when the new key replaces an entry.
// No lock of its own: its owner uses it on one queue.
class VantorCacheDictionary
{
public:
    using EvictCallback = std::function<void(const VantorLogRecordPtr&)>;

    explicit VantorCacheDictionary(size_t countLimit = 0, EvictCallback willEvictObjectCallback = {});

    void setObject(VantorLogRecordPtr object, const std::string& key);
    VantorLogRecordPtr objectForKey(const std::string& key) const;
    // The objects for the keys in order, a null pointer for each missing key.
    std::vector<VantorLogRecordPtr> objectsForKeys(const std::vector<std::string>& keys) const;
    void removeObjectForKey(const std::string& key);
    void removeAllObjects();
    // The objects in ascending numeric order of their keys.
    std::vector<VantorLogRecordPtr> allValues() const;

    size_t count() const { return dictionary_.size(); }
    size_t countLimit() const { return countLimit_; }
    const EvictCallback& willEvictObjectCallback() const { return willEvictObjectCallback_; }

private:
    size_t countLimit_;
    EvictCallback willEvictObjectCallback_;
    std::map<std::string, VantorLogRecordPtr, VantorNumericTextLess> dictionary_;
};
