/*
 * Takes file content in one upload or in parts, puts it in the drive store and serves it back with
 * byte ranges. upload() picks the operation from the address; a parallel upload is an init, its
 * parts in any order and a complete, and both ways end in publish(). Sessions, knobs and recorded
 * events share mutex_, which is not held while parts are joined or content goes into the store.
 * The knobs, set through a control endpoint, make chosen answers late, wrong or refused, and
 * several are used up by the requests they affect.
 */
#include "tests/drive-service/StorageServer.h"

#include "tests/drive-service/RouteHelpers.h"
#include "tests/drive-service/StorageAddresses.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace drivesvc {

namespace {

// The operation is what follows the file id in the address and is compared whole, as in
// "/storage/u/F1/parallel-upload.api".
constexpr const char* kInitOperation = "parallel-upload-init.api";
constexpr const char* kPartOperation = "parallel-upload.api";
constexpr const char* kCompleteOperation = "parallel-upload-complete.api";
constexpr const char* kResetOperation = "parallel-reset.api";
// Used when the init names no part size: 25 MiB then makes parts of 10, 10 and 5 MiB.
constexpr std::int64_t kDefaultPartSize = 10 * 1024 * 1024;

// A malformed request, in the REST error form of the storage server and the check before an upload.
ApiAnswer restBadRequest(const std::string& description)
{
    return restError(400, "BAD_REQUEST", description);
}

// "writeMode" of the query: true for "overwrite", false for "none"; nothing when absent or anything else.
std::optional<bool> writeModeOf(const ApiRequest& request)
{
    // The first writeMode decides, even if its value is unknown; a second one is not looked at.
    for (const auto& [name, value] : request.query)
        if (name == "writeMode")
            return value == "overwrite" ? std::optional(true) : value == "none" ? std::optional(false) : std::nullopt;
    return std::nullopt;
}

ApiAnswer badWriteMode()
{
    return restBadRequest("writeMode must be overwrite or none");
}

// The one file part of an upload form: named `name` (any name when empty), with a file name, carrying
// bytes (no type, or the binary one); the refusal otherwise.
std::variant<const ApiRequest::FilePart*, ApiAnswer> filePartOf(const ApiRequest& request, const std::string& name)
{
    // Plain form fields beside the file are refused too, not ignored.
    if (request.files.size() != 1 || !request.form.empty())
        return restBadRequest("the form carries exactly one file part");
    const auto& part = request.files.front();
    if (!part.info.fileName)
        return restBadRequest("the part is no file part (it has no file name)");
    if (!name.empty() && part.info.name != name)
        return restBadRequest("Required request part '" + name + "' is not present");
    if (!part.info.contentType.empty() && part.info.contentType != "application/octet-stream")
        return restError(415, "UNSUPPORTED_MEDIA_TYPE", "A part's content is bytes, not " + part.info.contentType);
    // Points into the request, so the result is good only as long as the request lives.
    return &part;
}

// The whole text must be a number: "", "12a", "+5" and values beyond 64 bits give nothing. "-5" is
// accepted, so callers check the sign where it matters.
std::optional<std::int64_t> parseNumber(const std::string& text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "bytes=N-" or "bytes=N-M": the first and last byte asked for (last -1: to the end).
std::optional<std::pair<std::int64_t, std::int64_t>> parseRange(const std::string& header)
{
    if (!header.starts_with("bytes="))
        return std::nullopt;
    const auto spec = header.substr(6);
    const auto dash = spec.find('-');
    // Several ranges in one header count as no range, so the download sends the whole file.
    if (dash == std::string::npos || spec.find(',') != std::string::npos)
        return std::nullopt;
    // In "bytes=-500" the text before the dash is empty, so the suffix form gives nothing as well.
    const auto first = parseNumber(spec.substr(0, dash));
    if (!first)
        return std::nullopt;
    const auto lastText = spec.substr(dash + 1);
    // -1 is free to mean "to the end": the first byte cannot be negative here, and a last byte
    // below the first is refused.
    if (lastText.empty())
        return std::make_pair(*first, std::int64_t{-1});
    const auto last = parseNumber(lastText);
    if (!last || *last < *first)
        return std::nullopt;
    return std::make_pair(*first, *last);
}

// Appends the whole file at `from` to `out`.
bool appendFile(int out, const std::filesystem::path& from)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    bool ok = true;
    for (;;) {
        // Null offsets make the call use and advance both files' own positions. That is why the
        // next part, appended through the same `out`, continues where this one ended. Each call
        // may copy less than asked, so the loop runs until 0 marks the end of the input.
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 16 << 20, 0);
        if (copied == 0)
            break;
        if (copied < 0) {
            ok = false;
            break;
        }
    }
    ::close(in);
    return ok;
}

// The answer to a stored file, with the content revision the upload made (as the drive's own upload answers).
std::string uploadResult(const std::string& fileId, std::int64_t size, std::int64_t revision, bool lengthAsText)
{
    // Only streamLength changes its type: a size of 5 is "5" with lengthAsText and 5 without,
    // while resourceSize stays a number. This lets a test check a client against both forms.
    return nlohmann::json({{"resourceCid", "cid-" + fileId},
                           {"InjectionUploaded", "true"},
                           {"accessKey", "access-" + fileId},
                           {"streamLength", lengthAsText ? nlohmann::json(std::to_string(size)) : nlohmann::json(size)},
                           {"resourceSize", size},
                           {"revision", revision}})
        .dump();
}

// The version of a file's content for its ETag: new content is renamed into place, so the inode (with
// the change time) names one version; empty for an unknown key.
std::string storageContentVersion(const DriveStore& store, const std::string& resourceKey)
{
    // The word struct is needed, since a function named stat exists too.
    struct stat info
    {
    };
    // The text built below pads the nanoseconds to nine digits, so they cannot run into the
    // seconds: inode 255, 16 s, 5 ns and size 10 give "ff-10000000005-a".
    if (resourceKey.empty() || ::stat(store.contentPath(resourceKey).c_str(), &info) != 0)
        return {};
    // New content is renamed into place, so the inode (with the change time) names one version.
    return fmt::format("{:x}-{:x}{:09d}-{:x}", static_cast<std::uint64_t>(info.st_ino),
                       static_cast<std::int64_t>(info.st_ctim.tv_sec), info.st_ctim.tv_nsec,
                       static_cast<std::int64_t>(info.st_size));
}

} // namespace

void to_json(nlohmann::json& j, const StorageKnobs& k)
{
    j = {{"partList", k.partList},
         {"uploadResult", k.uploadResult},
         {"failParts", k.failParts},
         {"refuseComplete", k.refuseComplete},
         {"failReset", k.failReset},
         {"partDelayMs", k.partDelayMs},
         {"downloadShortBy", k.downloadShortBy},
         {"stallAfterBytes", k.stallAfterBytes},
         {"stallMs", k.stallMs},
         {"weakETag", k.weakETag},
         {"ignoreRange", k.ignoreRange},
         {"shiftRange", k.shiftRange},
         {"rangeShift", k.rangeShift}};
}

// A key that is absent keeps the knob's present value, so a body may change one knob and leave the
// others.
void from_json(const nlohmann::json& j, StorageKnobs& k)
{
    k.partList = j.value("partList", k.partList);
    k.uploadResult = j.value("uploadResult", k.uploadResult);
    // Replaces the whole table of part failures; entries missing from the new one are gone, not
    // merged.
    if (j.contains("failParts"))
        k.failParts = j.at("failParts");
    k.refuseComplete = j.value("refuseComplete", k.refuseComplete);
    k.failReset = j.value("failReset", k.failReset);
    k.partDelayMs = j.value("partDelayMs", k.partDelayMs);
    k.downloadShortBy = j.value("downloadShortBy", k.downloadShortBy);
    k.stallAfterBytes = j.value("stallAfterBytes", k.stallAfterBytes);
    k.stallMs = j.value("stallMs", k.stallMs);
    k.weakETag = j.value("weakETag", k.weakETag);
    k.ignoreRange = j.value("ignoreRange", k.ignoreRange);
    k.shiftRange = j.value("shiftRange", k.shiftRange);
    k.rangeShift = j.value("rangeShift", k.rangeShift);
}

StorageServer::StorageServer(ServiceContext& context) : context_(context)
{
    std::error_code ignored;
    // An error is not reported here; it shows when a part cannot be moved into its session's
    // folder.
    std::filesystem::create_directories(context_.store.dataFolder() / "storage", ignored);
}

StorageKnobs StorageServer::knobs() const
{
    std::lock_guard lock(mutex_);
    return knobs_;
}

void StorageServer::setKnobs(StorageKnobs knobs)
{
    std::lock_guard lock(mutex_);
    knobs_ = std::move(knobs);
}

nlohmann::json StorageServer::describe() const
{
    // One lock for the whole answer, so sessions, events and counts belong to the same moment.
    std::lock_guard lock(mutex_);
    nlohmann::json sessions = nlohmann::json::array();
    for (const auto& [key, session] : sessions_) {
        nlohmann::json received = nlohmann::json::array();
        // Only the part numbers are listed, although the sizes are kept as well.
        for (const auto& [partNo, size] : session.received)
            received.push_back(partNo);
        sessions.push_back({{"key", key}, {"fileId", session.fileId}, {"size", session.size}, {"received", received}});
    }
    return {{"sessions", sessions},
            {"resets", resets_},
            {"completions", completions_},
            {"events", events_},
            {"knobs", knobs_}};
}

// The key becomes a folder name, so it must be one that parallelInit made or that was found in
// sessions_, not a request's value as it came.
std::filesystem::path StorageServer::sessionFolder(const std::string& key) const
{
    return context_.store.dataFolder() / "storage" / key;
}

// The caller must hold mutex_. `key` must not refer to the key inside sessions_, because the erase
// would destroy it.
void StorageServer::dropSessionLocked(const std::string& key)
{
    std::error_code ignored;
    std::filesystem::remove_all(sessionFolder(key), ignored);
    sessions_.erase(key);
}

ApiAnswer StorageServer::upload(const ApiRequest& request)
{
    // Relies on the route having matched the prefix. "/storage/u/F1/parallel-reset.api" gives the
    // id "F1" and the operation "parallel-reset.api".
    const std::string rest = request.path.substr(std::string(kStorageUploadPrefix).size());
    const auto slash = rest.find('/');
    const std::string fileId = rest.substr(0, slash);
    const std::string operation = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (fileId.empty())
        return restError(404, "NOT_FOUND", "File does not exist.");
    // Both "F1" and "F1/" leave the operation empty and so mean a single upload.
    if (operation.empty())
        return singleUpload(request, fileId);
    if (operation == kInitOperation)
        return parallelInit(request, fileId);
    if (operation == kPartOperation)
        return parallelPart(request, fileId);
    if (operation == kCompleteOperation)
        return parallelComplete(request, fileId);
    if (operation == kResetOperation)
        return parallelReset(request, fileId);
    return restError(404, "NOT_FOUND", "No such operation.");
}

// Puts finished content into the store for both kinds of upload. It takes mutex_ itself, so
// callers must not hold it.
ApiAnswer StorageServer::publish(const std::string& fileId, const std::filesystem::path& content, bool overwrite)
{
    // As the check before the upload announced it, else as new content of the file of that key.
    auto ticket = context_.state.uploadTicket(fileId);
    // Without a ticket only a file the store already has can be written: its folder and name are
    // taken over and overwriting is allowed. An unknown key or a folder is answered with 404.
    if (!ticket) {
        const auto existing = context_.store.view(fileId);
        if (!existing || existing->item.isFolder)
            return restError(404, "NOT_FOUND", "File does not exist.");
        ticket = UploadTicket{fileId, existing->item.parentKey,       existing->item.name, 0, std::nullopt,
                              true,   context_.state.session().userId};
    }
    // An existing file is replaced only when both the check and the upload's write mode said so.
    const auto result =
        context_.store.putFile(ticket->parentKey, ticket->fileName, content, ticket->overwrite && overwrite,
                               ticket->userId, ticket->modified, fileId);
    // Whatever the store's reason, the status is 409; only the message tells the cases apart.
    if (!result.ok())
        return restError(409, "RESOURCE_ALREADY_EXIST", result.message);
    // Dropped only after success, so an upload the store refused can be sent again under the same
    // ticket.
    context_.state.dropUploadTicket(fileId);
    bool lengthAsText = false;
    {
        std::lock_guard lock(mutex_);
        // The exchange empties the knob, so it shapes just one answer, and it is spent whatever
        // its value was.
        lengthAsText = std::exchange(knobs_.uploadResult, std::string()) == "streamLengthText";
    }
    ApiAnswer answer;
    answer.body = uploadResult(fileId, result.view->item.size, result.view->item.revision, lengthAsText);
    return answer;
}

ApiAnswer StorageServer::singleUpload(const ApiRequest& request, const std::string& fileId)
{
    const auto overwrite = writeModeOf(request);
    if (!overwrite)
        return badWriteMode();
    // A single upload's part must be named "file", unlike those of a parallel upload, which carry
    // the file's own name.
    const auto part = filePartOf(request, "file");
    // get_if gives null when the variant holds the part, so this branch runs only for a refusal.
    if (const auto* refused = std::get_if<ApiAnswer>(&part))
        return *refused;
    return publish(fileId, std::get<const ApiRequest::FilePart*>(part)->file, *overwrite);
}

// Plans the parts, stores the plan as a session under a new key and tells the client both. Nothing
// is written to the store until parallelComplete.
ApiAnswer StorageServer::parallelInit(const ApiRequest& request, const std::string& fileId)
{
    const auto length = parseNumber(request.header("x-upload-content-length").value_or(""));
    const std::int64_t partSize = numberParam(request, "parallel-part-size", kDefaultPartSize);
    // The write mode is checked but not kept; the complete request carries the one that counts.
    if (!writeModeOf(request))
        return badWriteMode();
    if (!length || *length < 0 || partSize <= 0)
        return restBadRequest("the content length or part size is missing or wrong");

    Session session;
    session.fileId = fileId;
    session.size = *length;
    // The last part takes what is left: 25 bytes in parts of 10 give starts 0, 10 and 20 with
    // sizes 10, 10 and 5. A length of 0 gives no parts, and such an upload can be completed at
    // once as an empty file.
    for (std::int64_t start = 0, partNo = 1; start < *length; start += partSize, ++partNo)
        session.parts.push_back(PartSpec{partNo, start, std::min(partSize, *length - start)});

    std::lock_guard lock(mutex_);
    // Taken and cleared together, so exactly one init gets the distorted list.
    const std::string variant = std::exchange(knobs_.partList, std::string());
    auto& parts = session.parts;
    // These variants change the session's own plan, so storePart and parallelComplete check
    // against the distorted one. With parts of 10 bytes, "overlap" makes the second start at 9
    // with 11 bytes, and "gap" makes it start at 11 with 9.
    if (variant == "empty")
        parts.clear();
    else if (variant == "overlap" && parts.size() > 1)
        parts[1].start -= 1, parts[1].size += 1;
    else if (variant == "gap" && parts.size() > 1)
        parts[1].start += 1, parts[1].size -= 1;
    else if (variant == "pastEnd" && !parts.empty())
        parts.back().size += 1;
    else if (variant == "zeroSize" && !parts.empty())
        parts.front().size = 0;
    else if (variant == "negative" && !parts.empty())
        parts.front().start = -1;

    // The running number keeps two uploads of the same file apart, as in "pk0007-F1" and
    // "pk0008-F1".
    const std::string key = fmt::format("pk{:04d}-{}", nextSession_++, fileId);
    nlohmann::json partInfo = nlohmann::json::array();
    // The end offset is inclusive: start 10 and size 10 end at 19.
    for (const auto& part : parts)
        partInfo.push_back({{"part-no", part.partNo},
                            {"start-offset", part.start},
                            {"end-offset", part.start + part.size - 1},
                            {"size-to-write", part.size}});
    // Counted before the move below; `parts` refers into the session and must not be used after
    // it.
    const auto count = static_cast<std::int64_t>(session.parts.size());
    sessions_[key] = std::move(session);
    std::error_code ignored;
    std::filesystem::create_directories(sessionFolder(key), ignored);
    nlohmann::json answer = {{"parallel-key", key}, {"part-info", partInfo}, {"part-count", count}};
    // The remaining variants spoil only the answer; the stored session stays correct.
    if (variant == "noPartCount")
        answer.erase("part-count");
    else if (variant == "noSizeToWrite" && !partInfo.empty())
        answer["part-info"][0].erase("size-to-write");
    return ApiAnswer::json(answer);
}

// Finds a planned failure for the part and uses up one of its turns. Look-up and count-down share
// one lock, so two requests cannot take the same turn.
std::optional<nlohmann::json> StorageServer::takePartFailure(std::int64_t partNo, const std::string& key)
{
    std::lock_guard lock(mutex_);
    auto it = knobs_.failParts.find(std::to_string(partNo));
    if (it == knobs_.failParts.end() || !it->is_object())
        return std::nullopt;
    // A failure that names a key applies to that session only; without one it hits the part number
    // in whichever session comes first.
    if (it->contains("key") && (*it)["key"] != key)
        return std::nullopt;
    // Copied first, because the entry may be erased below.
    nlohmann::json failure = *it;
    const int times = failure.value("times", 1);
    // With times 3 the entry goes to 2, then 1, and is erased by the third failure. A missing
    // count, 0 or less means one failure.
    if (times <= 1)
        knobs_.failParts.erase(it);
    else
        (*it)["times"] = times - 1;
    return failure;
}

// For knobs that count the requests still to be affected. Testing and lowering under one lock
// keeps two parallel requests from both taking the last turn; the member pointer lets one function
// serve each such knob.
bool StorageServer::takeOne(int StorageKnobs::*knob)
{
    std::lock_guard lock(mutex_);
    if (knobs_.*knob <= 0)
        return false;
    --(knobs_.*knob);
    return true;
}

// A planned failure comes first, before the session or the body is looked at, then the delay, then
// the storing.
ApiAnswer StorageServer::parallelPart(const ApiRequest& request, const std::string& fileId)
{
    const std::string key = request.paramOr("parallel-key");
    const std::int64_t partNo = numberParam(request, "parallel-part-no", -1);
    // Records the outcome and passes the answer on. It locks mutex_, so it may run only after
    // storePart has released it; a dropped answer is recorded with status 0.
    const auto answered = [this, partNo](ApiAnswer answer) {
        std::lock_guard lock(mutex_);
        events_.push_back({{"event", "part"}, {"partNo", partNo}, {"status", answer.drop ? 0 : answer.status}});
        return answer;
    };
    if (const auto failure = takePartFailure(partNo, key)) {
        if (failure->value("drop", false)) {
            ApiAnswer dropped;
            dropped.drop = true;
            return answered(dropped);
        }
        return answered(restError(failure->value("status", 500), "PART_FAILED", "The part failed on purpose."));
    }
    const int delay = knobs().partDelayMs;
    // Sleeps without holding mutex_, so other parts arrive meanwhile. A stop ends the wait early,
    // and that answer is not recorded as an event.
    if (delay > 0 && !context_.state.sleepFor(std::chrono::milliseconds(delay)))
        return restError(503, "STOPPING", "The service stops.");
    return answered(storePart(request, fileId, key, partNo));
}

ApiAnswer StorageServer::storePart(const ApiRequest& request, const std::string& fileId, const std::string& key,
                                   std::int64_t partNo)
{
    if (!writeModeOf(request))
        return badWriteMode();
    // The part is named as its file.
    const auto found = filePartOf(request, {});
    if (const auto* refused = std::get_if<ApiAnswer>(&found))
        return *refused;
    const auto& part = *std::get<const ApiRequest::FilePart*>(found);
    // An optional file name compares equal only if it is present and has the same text.
    if (part.info.name.empty() || part.info.fileName != part.info.name)
        return restBadRequest("the part's name and file name differ");

    // Held until the part is recorded, so a reset cannot remove the session's folder between the
    // look-up and the move.
    std::lock_guard lock(mutex_);
    const auto session = sessions_.find(key);
    // A key that belongs to another file is answered like an unknown one.
    if (session == sessions_.end() || session->second.fileId != fileId)
        return restError(404, "NOT_FOUND", "Upload session does not exist.");
    const auto spec = std::find_if(session->second.parts.begin(), session->second.parts.end(),
                                   [&](const PartSpec& candidate) { return candidate.partNo == partNo; });
    if (spec == session->second.parts.end())
        return restBadRequest("no such part");
    // The size must be exactly the planned one; parallelComplete compares the received size with
    // the plan again.
    if (part.info.size != spec->size)
        return restError(400, "INVALID_PART_SIZE", "The part has the wrong length.");
    std::error_code error;
    // Moves the received file instead of copying it, so both places must be on one file system. A
    // part sent again replaces the earlier one.
    std::filesystem::rename(part.file, sessionFolder(key) / std::to_string(partNo), error);
    if (error)
        return restError(500, "STORAGE_ERROR", "The part could not be stored.");
    // Noted only after the move, so a part counts as received once its file is in place.
    session->second.received[partNo] = part.info.size;
    return ApiAnswer::json({{"part-no", partNo}, {"size", part.info.size}});
}

// Checks the parts under the lock, joins and publishes them without it, then takes it again to
// record the result.
ApiAnswer StorageServer::parallelComplete(const ApiRequest& request, const std::string& fileId)
{
    const std::string key = request.paramOr("parallel-key");
    const auto overwrite = writeModeOf(request);
    if (!overwrite)
        return badWriteMode();
    const auto incomplete = [] { return restError(400, "FILE_INCOMPLETE", "File is incomplete."); };
    std::vector<PartSpec> parts;
    {
        std::lock_guard lock(mutex_);
        const auto session = sessions_.find(key);
        if (session == sessions_.end() || session->second.fileId != fileId)
            return restError(404, "NOT_FOUND", "Upload session does not exist.");
        // The session stays whole after this refusal, so the client can send complete again.
        if (knobs_.refuseComplete > 0) {
            --knobs_.refuseComplete;
            events_.push_back({{"event", "complete"}, {"key", key}, {"status", 400}});
            return incomplete();
        }
        // A copy, because it is used after the lock is released, when the session may already be
        // gone.
        parts = session->second.parts;
        std::sort(parts.begin(), parts.end(), [](const PartSpec& a, const PartSpec& b) { return a.start < b.start; });
        // The parts must cover the file without gap or overlap. Sizes 10, 10 and 5 move `next` to
        // 10, 20 and 25; a second part starting at 9 or 11 is refused.
        std::int64_t next = 0;
        for (const auto& part : parts) {
            const auto received = session->second.received.find(part.partNo);
            if (part.start != next || received == session->second.received.end() || received->second != part.size)
                return incomplete();
            next += part.size;
        }
        // Catches a plan that fits together but ends too early or too late, such as an empty list
        // for a file with content.
        if (next != session->second.size)
            return incomplete();
    }
    // Assembled in part order into a new file, outside the lock: parts of other uploads go on meanwhile.
    const auto content = context_.store.newTempPath();
    const int out = ::open(content.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = out >= 0;
    // After the first failure the remaining parts are skipped, since a file with a hole is of no
    // use.
    for (const auto& part : parts)
        ok = ok && appendFile(out, sessionFolder(key) / std::to_string(part.partNo));
    if (out >= 0)
        ::close(out);
    // Only the joined file goes; session and parts remain for another attempt.
    if (!ok) {
        std::error_code ignored;
        std::filesystem::remove(content, ignored);
        return restError(500, "STORAGE_ERROR", "The file could not be assembled.");
    }
    // Must run unlocked, as publish() takes mutex_ itself.
    auto answer = publish(fileId, content, *overwrite);
    std::error_code ignored;
    std::filesystem::remove(content, ignored);
    std::lock_guard lock(mutex_);
    events_.push_back({{"event", "complete"}, {"key", key}, {"status", answer.status}});
    // Only success ends the session. After a 409 the parts are still there and complete can be
    // repeated.
    if (answer.status == 200) {
        dropSessionLocked(key);
        ++completions_;
    }
    return answer;
}

ApiAnswer StorageServer::parallelReset(const ApiRequest& request, const std::string& fileId)
{
    const std::string key = request.paramOr("parallel-key");
    if (!writeModeOf(request))
        return badWriteMode();
    std::lock_guard lock(mutex_);
    // Recorded before the planned failure, so tests also see resets that were answered with an
    // error.
    resets_.push_back({{"fileId", fileId}, {"key", key}});
    events_.push_back({{"event", "reset"}, {"key", key}});
    // A failed reset leaves the sessions and their parts as they were.
    if (knobs_.failReset > 0) {
        --knobs_.failReset;
        return restError(500, "STORAGE_ERROR", "The reset failed on purpose.");
    }
    // Without a key every parallel upload of this address goes: a client that lost the key resets so.
    std::vector<std::string> dropped;
    // The keys are copied out first, because dropping a session erases it from the map this loop
    // walks. A given key must also belong to this file id; if none fits, the answer reports 0.
    for (const auto& [candidate, session] : sessions_)
        if (session.fileId == fileId && (key.empty() || candidate == key))
            dropped.push_back(candidate);
    for (const auto& candidate : dropped)
        dropSessionLocked(candidate);
    return ApiAnswer::json({{"reset", dropped.size()}});
}

// Answers with the file's path and the stretch to send, not with the bytes. The version in the
// address is not compared with the file.
ApiAnswer StorageServer::download(const ApiRequest& request)
{
    const std::string key = request.path.substr(std::string(kStorageDownloadPrefix).size());
    const auto view = context_.store.view(key);
    if (key.empty() || !view || view->item.isFolder)
        return restError(404, "NOT_FOUND", "File does not exist.");
    const auto path = context_.store.contentPath(view->item.resourceKey);
    std::error_code error;
    const auto length = static_cast<std::int64_t>(std::filesystem::file_size(path, error));
    if (error)
        return restError(404, "NOT_FOUND", "File does not exist.");
    // One copy for the whole answer, so the ETag sent and the If-Range check use the same
    // weakETag. The counted knobs are taken from the live ones through takeOne.
    const auto knobs = this->knobs();
    const std::string etag = std::string(knobs.weakETag ? "W/" : "") + "\"" +
                             storageContentVersion(context_.store, view->item.resourceKey) + "\"";

    ApiAnswer answer;
    answer.contentType = "application/octet-stream";
    answer.file = path;
    answer.rangesHandled = true;
    // Set before the range is looked at, so whole and partial answers can both stall; the 416
    // answer is built separately and does not.
    answer.stallAfterBytes = knobs.stallAfterBytes;
    answer.stallMs = knobs.stallMs;
    answer.headers.emplace_back("ETag", etag);
    answer.headers.emplace_back("Accept-Ranges", "bytes");
    // A missing or unreadable range gives nothing, and the whole file is sent with 200.
    const auto range = parseRange(request.header("Range").value_or(""));
    const auto ifRange = request.header("If-Range");
    // If-Range compares strongly: a weak validator never matches, and the whole body is sent.
    const bool validatorHolds = !ifRange || (*ifRange == etag && !knobs.weakETag);
    // takeOne stands last so that a turn is spent only on a request whose range would have been
    // honoured.
    if (range && validatorHolds && !takeOne(&StorageKnobs::ignoreRange)) {
        if (range->first >= length) {
            ApiAnswer refused = restError(416, "RANGE_NOT_SATISFIABLE", "The range lies past the end.");
            refused.headers.emplace_back("Content-Range", fmt::format("bytes */{}", length));
            refused.rangesHandled = true;
            return refused;
        }
        // An open or too distant end becomes the last byte: "90-" and "90-200" both end at 99 in a
        // file of 100.
        const std::int64_t last = range->second < 0 ? length - 1 : std::min(range->second, length - 1);
        // A shifted answer starts earlier than asked but not before 0, and its Content-Range says
        // so. With a shift of 10, a request for 50-99 gets 40-99, which a client must notice from
        // the header.
        const std::int64_t first = takeOne(&StorageKnobs::shiftRange)
                                       ? std::max<std::int64_t>(0, range->first - knobs.rangeShift)
                                       : range->first;
        answer.status = 206;
        answer.fileOffset = first;
        // Both ends are inclusive, so 50 to 99 is 50 bytes.
        answer.fileLength = last - first + 1;
        answer.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", first, last, length));
        return answer;
    }
    answer.status = 200;
    // The shortening applies to whole answers only: 100 bytes less 10 sends 90, and a larger cut
    // stops at 0.
    answer.fileLength = std::max<std::int64_t>(0, length - knobs.downloadShortBy);
    return answer;
}

// The handlers keep a reference to `server`, so it must outlive the route table.
void addStorageServerRoutes(RouteTable& routes, ServiceContext&, StorageServer& server)
{
    // The storage server shares the drive API's host unless a host of its own is mapped to it.
    for (const char* api : {Api::Drive, Api::Storage}) {
        routes.add(
            api, "POST", kStorageUploadPrefix, [&server](const ApiRequest& r) { return server.upload(r); }, true);
        routes.add(
            api, "GET", kStorageDownloadPrefix, [&server](const ApiRequest& r) { return server.download(r); }, true);
    }
    const auto control = [&routes](const char* method, const std::string& path, RouteHandler handler) {
        routes.add(Api::Control, method, "/_control" + path, std::move(handler));
    };
    control("GET", "/storage", [&server](const ApiRequest&) { return ApiAnswer::json(server.describe()); });
    control("POST", "/storage", [&server](const ApiRequest& request) {
        // Parsing without exceptions turns bad JSON into a value that is no object, so it gets the
        // same 400 as a list or a number.
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object())
            return ApiAnswer::json({{"error", "the knobs must be a JSON object"}}, 400);
        // With "reset" the body is applied to the defaults, otherwise to the present knobs:
        // {"reset": true, "weakETag": true} leaves weakETag as the only change from the defaults.
        StorageKnobs knobs = body.value("reset", false) ? StorageKnobs{} : server.knobs();
        // Works on a copy, so a value of the wrong type throws before the live knobs are touched.
        from_json(body, knobs);
        server.setKnobs(knobs);
        return ApiAnswer::json(knobs);
    });
}

} // namespace drivesvc
