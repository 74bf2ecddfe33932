/*
 * Orders records by key, reading digit runs as numbers, and on that order builds a bounded cache
 * whose first map entry is the next one to evict. VantorNumericTextLess supplies the order of the
 * map, so lookup, eviction and the sequence of allValues all rest on it. A store into a full cache
 * hands the smallest entry to the callback and drops it, then writes the new one.
 */
#include "VantorSDK/Storage/VantorCacheDictionary.h"

#include <cctype>

namespace {

bool isDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Compares the digit runs starting at a[i] and b[j] by value and moves past them; 0 when equal.
int compareDigitRuns(const std::string& a, size_t& i, const std::string& b, size_t& j)
{
    // Leading zeros are skipped, but the last digit of a run stays: "007" is compared as "7" and
    // "000" as "0".
    while (i < a.size() && a[i] == '0' && i + 1 < a.size() && isDigit(a[i + 1]))
        ++i;
    while (j < b.size() && b[j] == '0' && j + 1 < b.size() && isDigit(b[j + 1]))
        ++j;
    size_t endA = i, endB = j;
    while (endA < a.size() && isDigit(a[endA]))
        ++endA;
    while (endB < b.size() && isDigit(b[endB]))
        ++endB;
    int result = 0;
    // Without leading zeros the longer run is the larger number, and equal lengths compare digit
    // by digit. Nothing is converted to an integer, so ids of any length cannot overflow.
    if (endA - i != endB - j)
        result = endA - i < endB - j ? -1 : 1;
    else
        result = a.compare(i, endA - i, b, j, endB - j);
    i = endA;
    j = endB;
    return result;
}

} // namespace

bool VantorNumericTextLess::operator()(const std::string& a, const std::string& b) const
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            if (const int order = compareDigitRuns(a, i, b, j); order != 0)
                return order < 0;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return j < b.size(); // the shorter text first
    return a < b;            // equal by value ("01" and "1"): keep them apart
}

VantorCacheDictionary::VantorCacheDictionary(size_t countLimit, EvictCallback willEvictObjectCallback)
    : countLimit_(countLimit), willEvictObjectCallback_(std::move(willEvictObjectCallback))
{
}

void VantorCacheDictionary::setObject(VantorLogRecordPtr object, const std::string& key)
{
    if (countLimit_ != 0 && dictionary_.size() >= countLimit_) {
        auto smallest = dictionary_.begin();
        // The callback gets a reference into the map, so it has to run before the erase ends that
        // entry.
        if (willEvictObjectCallback_)
            willEvictObjectCallback_(smallest->second);
        dictionary_.erase(smallest);
    }
    dictionary_[key] = std::move(object);
}

VantorLogRecordPtr VantorCacheDictionary::objectForKey(const std::string& key) const
{
    const auto it = dictionary_.find(key);
    return it == dictionary_.end() ? nullptr : it->second;
}

std::vector<VantorLogRecordPtr> VantorCacheDictionary::objectsForKeys(const std::vector<std::string>& keys) const
{
    std::vector<VantorLogRecordPtr> objects;
    objects.reserve(keys.size());
    for (const auto& key : keys)
        objects.push_back(objectForKey(key));
    return objects;
}

void VantorCacheDictionary::removeObjectForKey(const std::string& key)
{
    dictionary_.erase(key);
}

void VantorCacheDictionary::removeAllObjects()
{
    dictionary_.clear();
}

std::vector<VantorLogRecordPtr> VantorCacheDictionary::allValues() const
{
    std::vector<VantorLogRecordPtr> values;
    values.reserve(dictionary_.size());
    for (const auto& [key, object] : dictionary_)
        values.push_back(object);
    return values;
}
