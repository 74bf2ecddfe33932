#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// The running program's string tables: what its user reads, looked up by key. Each program installs its
// tables at start (the application all of its own, the helper service and the file-manager module the
// channel's); every layer then reads them here. English is the one language so far.
//
// A table is a map of key to text with static storage; the first installed table that holds a key answers.
// A count's text is the key's, or for a count of one the key followed by kOneSuffix where a table has it
// ("%@ days" and "%@ day"). Thread-safe.
class LocalizedStrings
{
public:
    using Table = std::unordered_map<std::string_view, std::string_view>;

    static constexpr std::string_view kOneSuffix = "#one";

    // Adds a table once (installing it again changes nothing); removes it again.
    static void install(const Table& table);
    static void uninstall(const Table& table);

    // The key's text, none where no installed table holds it.
    static std::optional<std::string> find(std::string_view key);
    // The key's text; a key no table holds stands for itself (a text given as it is stays as it is).
    static std::string text(std::string_view key);
    // The text of `key` for `count` things (see above), its one "%@" filled with the count.
    static std::string plural(std::string_view key, std::int64_t count);
    // Every key of the installed tables, the count forms' without their suffix.
    static std::vector<std::string> keys();
};

} // namespace platform
