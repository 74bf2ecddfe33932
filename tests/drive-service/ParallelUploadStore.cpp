// The parallel sessions of the legacy parallel upload: opened by the parallel check, filled part by part
// by the raw listener, stored in the drive once complete, or released.
#include "tests/drive-service/DriveRecords.h"
#include "tests/drive-service/PartUploads.h"
#include "tests/drive-service/RouteHelpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <random>

namespace drivesvc {

namespace {

constexpr const char* kServerIp = "127.0.0.1";
constexpr std::int64_t kDefaultConcurrency = 4;
constexpr std::int64_t kMaxConcurrency = 64;

// `count` parts of nearly equal size covering `size` bytes (one empty part for an empty file).
std::vector<PartLayout> layoutFor(std::int64_t size, std::int64_t count)
{
    // A count of zero or less becomes one part, which also keeps the division below valid.
    count = std::clamp<std::int64_t>(count, 1, kMaxConcurrency);
    // No part may be empty unless the file is: 3 bytes asked for in 4 parts give 3 parts, 0 bytes
    // give one.
    if (size < count)
        count = std::max<std::int64_t>(size, 1);
    std::vector<PartLayout> parts;
    const std::int64_t base = size / count;
    const std::int64_t extra = size % count;
    std::int64_t offset = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        // The first `extra` parts take one byte more. 10 bytes in 4 parts have base 2 and extra 2:
        // sizes 3, 3, 2, 2 at offsets 0, 3, 6, 8.
        const std::int64_t length = base + (i < extra ? 1 : 0);
        parts.push_back({i + 1, offset, length});
        offset += length;
    }
    return parts;
}

// The name has to be a single path component.
bool isValidUploadName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

} // namespace

ParallelUploadStore::ParallelUploadStore(ServiceContext& context) : context_(context) {}

ParallelUploadStore::~ParallelUploadStore()
{
    std::lock_guard lock(mutex_);
    // Finished uploads stay in the map until released, so their file may be gone already; that is
    // no error here.
    for (const auto& [key, upload] : uploads_) {
        std::error_code ignored;
        std::filesystem::remove(upload.file, ignored);
    }
}

// Checks the target, lays out the parts and prepares the file they are assembled in. Nothing
// enters the drive yet; that happens when the last part arrives.
ApiAnswer ParallelUploadStore::begin(const ApiRequest& request)
{
    const auto parent = context_.store.view(request.paramOr("toParentKey"));
    if (!parent || !parent->item.isFolder)
        return failure(ResultCode::ParentNotFound, "the parent folder does not exist");
    const auto name = request.paramOr("resourceName");
    if (!isValidUploadName(name))
        return failure(ResultCode::InvalidName, "the name is not allowed");
    if (parent->root.ownership == "R")
        return failure(ResultCode::NoPermission, "no permission: the folder is read-only");
    const bool overwrite = request.paramOr("writeMode") == "overwrite";
    // Overwriting applies to files; a folder of the same name is refused in either mode.
    if (const auto existing = context_.store.findByPath(parent->item.resourceKey, name)) {
        if (existing->item.isFolder)
            return failure(ResultCode::FolderExists, "a folder of that name exists");
        if (!overwrite)
            return failure(ResultCode::FileExists, "a file of that name exists");
    }
    // The default of -1 makes a missing size fail the same check as a negative one, while 0 stays
    // a valid empty file.
    const std::int64_t size = numberParam(request, "resourceSize", -1);
    if (size < 0)
        return failure(ResultCode::BadParameter, "the size is missing");
    Upload upload;
    upload.parentKey = parent->item.resourceKey;
    upload.name = name;
    upload.size = size;
    upload.overwrite = overwrite;
    upload.parts = layoutFor(size, numberParam(request, "concurrency", kDefaultConcurrency));
    upload.file = context_.store.newTempPath();
    const int fd = ::open(upload.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The file gets its full size at once, so that parts can be written at their offsets in any
    // order.
    if (fd < 0 || ::ftruncate(fd, size) != 0) {
        if (fd >= 0)
            ::close(fd);
        return failure(ResultCode::BadParameter, "the upload file cannot be made");
    }
    ::close(fd);

    // The layout is copied out before the upload is moved into the map below.
    nlohmann::json info = nlohmann::json::array();
    for (const auto& part : upload.parts)
        info.push_back(
            {{"instance-id", part.instanceId}, {"start-offset", part.startOffset}, {"size-to-write", part.size}});
    std::string key;
    {
        std::lock_guard lock(mutex_);
        // A random number in hex is followed by a counter padded to four digits, so a counter of 7
        // ends the key in "0007". The counter is raised under the lock.
        key = fmt::format("PK{:x}{:04}", std::random_device()(), ++counter_);
        uploads_.emplace(key, std::move(upload));
    }
    return envelope({{"server-ip", kServerIp}, {"parallel-key", key}, {"parallel-info", info}});
}

// Forgets an upload, finished or not, and removes its assembly file. The file goes first, because
// erasing the entry ends the life of its path.
ApiAnswer ParallelUploadStore::release(const ApiRequest& request)
{
    std::lock_guard lock(mutex_);
    const auto found = uploads_.find(request.paramOr("parallelkey"));
    if (found == uploads_.end())
        return failure(ResultCode::BadParameter, "no such parallel upload");
    std::error_code ignored;
    std::filesystem::remove(found->second.file, ignored);
    uploads_.erase(found);
    return envelope(nlohmann::json::object());
}

std::optional<PartLayout> ParallelUploadStore::part(const std::string& key, std::int64_t instanceId) const
{
    std::lock_guard lock(mutex_);
    const auto found = uploads_.find(key);
    // A resource key marks an upload as stored, and a stored one takes no more parts.
    if (found == uploads_.end() || !found->second.resourceKey.empty())
        return std::nullopt;
    for (const auto& part : found->second.parts)
        if (part.instanceId == instanceId)
            return part;
    return std::nullopt;
}

// Gives an empty path for an unknown key. Unlike part(), it still answers for an upload that is
// already stored.
std::filesystem::path ParallelUploadStore::assemblyPath(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    const auto found = uploads_.find(key);
    return found == uploads_.end() ? std::filesystem::path() : found->second.file;
}

// Notes a part whose bytes are already in the assembly file and stores the file once the parts are
// complete. The id is not compared with the layout here, so it should be one that part() has
// accepted. The flag in the result is true just for the call that stored the file.
PartOutcome ParallelUploadStore::partReceived(const std::string& key, std::int64_t instanceId)
{
    std::lock_guard lock(mutex_);
    const auto found = uploads_.find(key);
    if (found == uploads_.end() || !found->second.resourceKey.empty())
        return {{{"code", ResultCode::BadParameter}, {"message", "no such parallel upload"}}, false};
    Upload& upload = found->second;
    upload.received.insert(instanceId);
    if (upload.received.size() < upload.parts.size()) {
        nlohmann::json answer = {{"code", 0}, {"message", "success"}};
        // Normally a "result" comes with the stored file; the knob adds an empty one to the
        // answers before it.
        if (resultOnEveryAnswer_)
            answer["result"] = nlohmann::json::object();
        return {answer, false};
    }
    // The lock stays held while the file is stored, so two calls cannot both complete the same
    // upload. The user is the session's at this moment, not at the parallel check.
    const auto stored = context_.store.putFile(upload.parentKey, upload.name, upload.file, upload.overwrite,
                                               context_.state.session().userId);
    // The target may have changed since the parallel check. On failure the resource key stays
    // empty, so the upload remains open and a part reported again makes another attempt.
    if (!stored.ok())
        return {{{"code", stored.code}, {"message", stored.message}}, false};
    upload.resourceKey = stored.view->item.resourceKey;
    return {{{"code", 0}, {"message", "success"}, {"result", itemRecord(*stored.view)}}, true};
}

// Stored uploads are listed too, recognisable by their resource key, until they are released.
nlohmann::json ParallelUploadStore::describe() const
{
    std::lock_guard lock(mutex_);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [key, upload] : uploads_)
        list.push_back({{"parallelKey", key},
                        {"name", upload.name},
                        {"size", upload.size},
                        {"parts", upload.parts.size()},
                        {"received", upload.received},
                        {"resourceKey", upload.resourceKey}});
    return list;
}

} // namespace drivesvc
