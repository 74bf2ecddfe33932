#pragma once

#include "tests/drive-service/DriveService.h"

#include <cstdint>
#include <optional>
#include <string>

namespace drivesvc {

// A decimal parameter; `fallback` when absent or not a number.
std::int64_t numberParam(const ApiRequest& request, const std::string& name, std::int64_t fallback);
// "true"/"1" as true.
bool flagParam(const ApiRequest& request, const std::string& name, bool fallback);
// The answer for an unknown or missing resource key.
ApiAnswer missingKey(bool codeAsText = false);
// A REST error of the newer APIs and the storage server: a status and {"code", "description"}.
ApiAnswer restError(int status, const std::string& code, const std::string& description);

} // namespace drivesvc
