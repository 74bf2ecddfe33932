#pragma once

// The storage server of the local drive service, at the addresses the drive API hands out
// (StorageAddresses.h): it receives file content (one multipart POST, or a parallel upload of numbered
// parts that it assembles in part order on completion) and stores it, as the upload ticket of the check
// before the upload describes, in the one store behind every API; it serves content back with an ETag,
// byte ranges and If-Range. Knobs ("/_control/storage") make it misbehave.

#include "tests/drive-service/DriveService.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace drivesvc {

// How the storage server misbehaves; every knob stays until it is used up or reset.
struct StorageKnobs
{
    // The part list of the next parallel start: "" (sound), "overlap", "gap", "pastEnd", "empty",
    // "zeroSize", "negative"; or the answer's form: "noPartCount", "noSizeToWrite" (the first part's).
    std::string partList;
    // The next stored upload's answer: "" (sound) or "streamLengthText" ("streamLength" as a JSON text).
    std::string uploadResult;
    // Part number (as text) -> {"status": N} (answer N) or {"drop": true} (close without answer), with
    // "times" (default 1) and an optional "key" (only that parallel key).
    nlohmann::json failParts = nlohmann::json::object();
    // Completions refused with FILE_INCOMPLETE; resets answered 500.
    int refuseComplete = 0;
    int failReset = 0;
    // Every part waits this long before it is answered.
    int partDelayMs = 0;
    // Downloads serve this many bytes fewer than the file holds (as a complete answer).
    std::int64_t downloadShortBy = 0;
    // Downloads stop sending for `stallMs` after this many bytes.
    std::int64_t stallAfterBytes = -1;
    int stallMs = 0;
    // What real servers do with a resumed download: a weak ETag (W/"…", which an If-Range never matches,
    // so the whole body comes with 200); this many Range requests answered 200 with the whole body; this
    // many answered 206 from `rangeShift` bytes before the start asked for.
    bool weakETag = false;
    int ignoreRange = 0;
    int shiftRange = 0;
    std::int64_t rangeShift = 1024;
};

void to_json(nlohmann::json& j, const StorageKnobs& k);
void from_json(const nlohmann::json& j, StorageKnobs& k);

class StorageServer
{
public:
    explicit StorageServer(ServiceContext& context);

    // "/storage/u/<fileId>[/<operation>]".
    ApiAnswer upload(const ApiRequest& request);
    // "/storage/d/<resourceKey>".
    ApiAnswer download(const ApiRequest& request);

    StorageKnobs knobs() const;
    void setKnobs(StorageKnobs knobs);
    // Open parallel sessions, resets received, completions done and the order of part answers,
    // completions and resets.
    nlohmann::json describe() const;

private:
    struct PartSpec
    {
        std::int64_t partNo = 0;
        std::int64_t start = 0;
        std::int64_t size = 0;
    };
    struct Session
    {
        std::string fileId;
        std::int64_t size = 0;
        std::vector<PartSpec> parts;
        // Part number -> bytes received.
        std::map<std::int64_t, std::int64_t> received;
    };

    ApiAnswer singleUpload(const ApiRequest& request, const std::string& fileId);
    ApiAnswer parallelInit(const ApiRequest& request, const std::string& fileId);
    ApiAnswer parallelPart(const ApiRequest& request, const std::string& fileId);
    ApiAnswer storePart(const ApiRequest& request, const std::string& fileId, const std::string& key,
                        std::int64_t partNo);
    ApiAnswer parallelComplete(const ApiRequest& request, const std::string& fileId);
    ApiAnswer parallelReset(const ApiRequest& request, const std::string& fileId);
    // Stores the content file under the file id.
    ApiAnswer publish(const std::string& fileId, const std::filesystem::path& content, bool overwrite);
    std::filesystem::path sessionFolder(const std::string& key) const;
    void dropSessionLocked(const std::string& key);
    std::optional<nlohmann::json> takePartFailure(std::int64_t partNo, const std::string& key);
    // Uses up one of a counted knob; false when none is left.
    bool takeOne(int StorageKnobs::*knob);

    ServiceContext& context_;
    mutable std::mutex mutex_;
    StorageKnobs knobs_;
    std::map<std::string, Session> sessions_;
    nlohmann::json resets_ = nlohmann::json::array();
    // Parts answered, completions and resets, in the order they happened.
    nlohmann::json events_ = nlohmann::json::array();
    std::int64_t completions_ = 0;
    std::int64_t nextSession_ = 1;
};

void addStorageServerRoutes(RouteTable& routes, ServiceContext& context, StorageServer& server);

} // namespace drivesvc
