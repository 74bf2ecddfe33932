#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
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

    // Writes {"lastProccessID": this process's id}, replacing the whole record atomically.
    static bool saveProccessInfo();
    // The recorded process id; 0 when the record or the key is missing.
    static pid_t getRecentlyProccessID();
    // Where the record lives; empty when the channel folder is unusable.
    static std::string processRecordPath();
};
