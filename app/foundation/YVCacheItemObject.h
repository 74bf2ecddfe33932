#pragma once

// A small cache of values by key. It has no lock: an instance belongs to one owner, which serialises
// its use.

#include <map>
#include <memory>
#include <string>

template <class Value> class YVCacheItemObject
{
public:
    using ValuePtr = std::shared_ptr<Value>;

    // Stores the value under the key; an empty value stores nothing.
    void cache(ValuePtr value, const std::string& forkey)
    {
        if (value)
            cacheData_[forkey] = std::move(value);
    }

    // The value of the key, or an empty pointer.
    ValuePtr getValueForkey(const std::string& key) const
    {
        const auto it = cacheData_.find(key);
        return it == cacheData_.end() ? nullptr : it->second;
    }

    void clear() { cacheData_.clear(); }

private:
    std::map<std::string, ValuePtr> cacheData_;
};
