#pragma once

// The storage server's addresses the drive API hands out: uploads go to "<origin>/storage/u/<fileId>",
// downloads come from "<origin>/storage/d/<resourceKey>?v=<version>", where the origin is the service
// itself ("https://127.0.0.1:<port>").

#include "tests/drive-service/DriveStore.h"
#include "tests/drive-service/ServiceState.h"

#include <cstdint>
#include <string>

namespace drivesvc {

inline constexpr const char* kStorageUploadPrefix = "/storage/u/";
inline constexpr const char* kStorageDownloadPrefix = "/storage/d/";

// The version of a file's content: it changes whenever the content is replaced.
std::int64_t storageVersion(const ItemView& file);
std::string storageUploadPath(const std::string& fileId);
std::string storageUploadUrl(const ServiceState& state, const std::string& fileId);
std::string storageDownloadUrl(const ServiceState& state, const ItemView& file);

} // namespace drivesvc
