/*
 * Answers key lookups from a process-wide list of table addresses guarded by one mutex. text() and
 * plural() take the lock only through find(), once per lookup, so neither may be called with it
 * held. Installation order is the search order: the first table with the key wins.
 */
#include "platform/core/LocalizedStrings.h"

#include "platform/core/NoDestructor.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace platform {

namespace {

struct InstalledTables
{
    std::mutex mutex;
    std::vector<const LocalizedStrings::Table*> tables;
};

InstalledTables& installed()
{
    static NoDestructor<InstalledTables> tables;
    return *tables;
}

} // namespace

void LocalizedStrings::install(const Table& table)
{
    auto& state = installed();
    const std::lock_guard lock(state.mutex);
    // Compared by address, so two tables with equal contents can both be installed.
    if (std::find(state.tables.begin(), state.tables.end(), &table) == state.tables.end())
        state.tables.push_back(&table);
}

void LocalizedStrings::uninstall(const Table& table)
{
    auto& state = installed();
    const std::lock_guard lock(state.mutex);
    std::erase(state.tables, &table);
}

std::optional<std::string> LocalizedStrings::find(std::string_view key)
{
    auto& state = installed();
    const std::lock_guard lock(state.mutex);
    for (const Table* table : state.tables)
        if (const auto found = table->find(key); found != table->end())
            return std::string(found->second);
    return std::nullopt;
}

std::string LocalizedStrings::text(std::string_view key)
{
    return find(key).value_or(std::string(key));
}

std::string LocalizedStrings::plural(std::string_view key, std::int64_t count)
{
    std::optional<std::string> pattern;
    if (count == 1)
        pattern = find(std::string(key) + std::string(kOneSuffix));
    // A count of 1 without a form of its own uses the key's text as well. With "%@ days" a count
    // of 3 gives "3 days"; a text without "%@" stays unchanged.
    std::string text = pattern ? *pattern : LocalizedStrings::text(key);
    if (const auto at = text.find("%@"); at != std::string::npos)
        text.replace(at, 2, std::to_string(count));
    return text;
}

std::vector<std::string> LocalizedStrings::keys()
{
    std::set<std::string> keys;
    auto& state = installed();
    const std::lock_guard lock(state.mutex);
    // A key and its count form merge in the set, which also sorts the result.
    for (const Table* table : state.tables)
        for (const auto& [key, text] : *table)
            keys.insert(std::string(key.ends_with(kOneSuffix) ? key.substr(0, key.size() - kOneSuffix.size()) : key));
    return {keys.begin(), keys.end()};
}

} // namespace platform
