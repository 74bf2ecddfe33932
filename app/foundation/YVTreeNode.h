#pragma once

// A small multimap: under each key an unordered set of distinct values. The tree builder keeps the
// server items found under each parent resource key in it; the badge side the children of each parent
// path. It has no lock: an instance belongs to one owner, which serialises its use.

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

template <class Value = std::string, class Key = std::string> class YVTreeNode
{
public:
    using ValueSet = std::unordered_set<Value>;
    using ValueSetPtr = std::shared_ptr<ValueSet>;

    // Adds the value to the key's set, creating the set when the key has none.
    void setNodeValue(Value value, const Key& forKey)
    {
        ValueSetPtr& values = nodeColledtion_[forKey];
        if (!values)
            values = std::make_shared<ValueSet>();
        values->insert(std::move(value));
    }

    // Makes `values` the key's set, replacing any earlier one. The set itself is kept, not a copy, so
    // later changes through the caller's pointer show here. An empty pointer changes nothing.
    void setNodeValues(ValueSetPtr values, const Key& forKey)
    {
        if (values)
            nodeColledtion_[forKey] = std::move(values);
    }

    // The key's set, or an empty pointer when the key has none.
    ValueSetPtr getNodeObjectForKey(const Key& key) const
    {
        const auto it = nodeColledtion_.find(key);
        return it == nodeColledtion_.end() ? nullptr : it->second;
    }

    void removeNodeObjectForKey(const Key& key) { nodeColledtion_.erase(key); }
    void removeAllObjects() { nodeColledtion_.clear(); }

    const std::unordered_map<Key, ValueSetPtr>& nodeColledtion() const { return nodeColledtion_; }

private:
    std::unordered_map<Key, ValueSetPtr> nodeColledtion_;
};
