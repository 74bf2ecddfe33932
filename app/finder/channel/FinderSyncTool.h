#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// The JSON codec of every structured payload between the application, the helper service and the
// file-manager module, and the module's process record ("shared.plist" in the channel folder).
class FinderSyncTool
{
public:
    // Pretty-printed JSON text of an object; the empty text for no object; none when the object cannot
    // be written (text that is not UTF-8).
    static std::optional<std::string> stringWithJsonObj(const nlohmann::json* object);
    // The value of a JSON text; none for no text or text that is not JSON.
    static std::optional<nlohmann::json> objWithJsonString(const std::optional<std::string>& text);
    // A badge update on one line, {"YVFinderSyncPathKey":path,"YVFinderSyncStatusKey":status}, the text the
    // JSON library's dump gives for that object; none when the path is not UTF-8. Written directly: a pass
    // sends one for every item, and building a JSON object for each cost more than deciding the item.
    static std::optional<std::string> badgeUpdateText(std::string_view path, std::uint16_t status);
    // The path and status of a badge update written exactly as badgeUpdateText writes it for a path that
    // stands for itself in JSON (ASCII from the space up, without '"' or '\\') and a status of at most
    // five digits; false for any other text, which the JSON library must then read.
    static bool readPlainBadgeUpdate(std::string_view text, std::string& path, std::uint64_t& status);
    // Appends one badge to a batch of badges: "<status> <length>:<path>", decimal numbers and the path's bytes as
    // they are (a batch is as much UTF-8 as its paths). Many badges go in one message so that what each
    // message costs is paid once for all of them.
    static void appendBadgeRecord(std::string& batch, std::string_view path, std::uint16_t status);
    // Gives each badge of a batch in order to take(path, status); false when the text is not made of whole
    // badges, as appendBadgeRecord writes them (those before the fault were given).
    static bool readBadgeRecords(std::string_view batch,
                                 const std::function<void(std::string_view path, std::uint16_t status)>& take);

    // Writes {"lastProccessID": this process's id}, replacing the whole record atomically.
    static bool saveProccessInfo();
    // The recorded process id; 0 when the record or the key is missing.
    static pid_t getRecentlyProccessID();
    // Where the record lives; empty when the channel folder is unusable.
    static std::string processRecordPath();
};
