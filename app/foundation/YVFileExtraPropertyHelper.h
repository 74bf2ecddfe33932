#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

// Extended attributes whose value is an archived record: one JSON value stored as compact JSON text.
class YVFileExtraPropertyHelper
{
public:
    // Archives and stores the value; a null value writes nothing and answers NO. Failures are logged.
    static bool pendingExraAttribute(const std::string& path, const nlohmann::json& propertyValue,
                                     const std::string& forKey);
    // The stored value, or null when absent or not an archived record (logged).
    static nlohmann::json getExtraProperty(const std::string& path, const std::string& forKey);
    static bool removeExtrAttribute(const std::string& path, const std::string& key);
};
