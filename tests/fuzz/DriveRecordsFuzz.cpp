// Drive answers as the typed client reads them: the body of a status-200 answer decoded as each
// envelope and record the client asks for, re-encoded when it decodes; the same body as a status
// error, as log text, and as kept download-resume data.
#include "app/rest/YVAnswerLogText.h"
#include "app/rest/YVFileCheckUploadResult.h"
#include "app/rest/YVFileFolderSize.h"
#include "app/rest/YVFileInfo.h"
#include "app/rest/YVFileListInfoResult.h"
#include "app/rest/YVFileListResult.h"
#include "app/rest/YVFileMoveResult.h"
#include "app/rest/YVFileSplitInfo.h"
#include "app/rest/YVFileUploadResult.h"
#include "app/rest/YVFolderInfo.h"
#include "app/rest/YVFolderList.h"
#include "app/rest/YVGroupFolderList.h"
#include "app/rest/YVLinkShareResult.h"
#include "app/rest/YVLoginDevice.h"
#include "app/rest/YVNetworkProvider.h"
#include "app/rest/YVNetworkTransfer.h"
#include "app/rest/YVParallelInitResult.h"
#include "app/rest/YVSharedList.h"
#include "app/rest/YVStorage.h"
#include "app/rest/YVSyncList.h"
#include "app/rest/YVUserConfig.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Answers beyond this are refused by the transport's size cap before any decoding.
constexpr size_t kMaxInput = 1024 * 1024;

// The requires test is settled at compile time, so a record type without dictionary() is accepted
// and simply not re-encoded.
template <class Record> void encode(const Record& record)
{
    if constexpr (requires { record.dictionary(); })
        (void)record.dictionary();
}

// Being more specialised, this overload is chosen for the payloads that are lists, and it passes
// each element to the one above.
template <class Record> void encode(const std::vector<Record>& records)
{
    for (const auto& record : records)
        encode(record);
}

// Asks ok() first, since a result holds either a value or an error. On failure the error text is
// built instead, so rejected input exercises code too.
template <class Result> void touch(const Result& result)
{
    if (result.ok())
        encode(result.value());
    else
        (void)result.error().error.localizedDescription();
}

// Passes "0" as text; the move result needs the integer 0 and is therefore decoded by a direct
// call below.
template <class Payload> void envelope(const YVNetworkProvider::Outcome& outcome)
{
    touch(YVNetworkProvider::decodeEnvelope<Payload>(outcome, std::string("0")));
}

// For answers whose record is the body itself, with no code to compare.
template <class Record> void wholeBody(const YVNetworkProvider::Outcome& outcome)
{
    touch(YVNetworkProvider::decodeBody<Record>(outcome));
}

} // namespace

// Runs one input through every decoder in turn. The results are discarded: a finding shows as a
// crash or a sanitizer report, not as a return value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    YVNetworkAnswer answer;
    answer.response.status = 200;
    answer.response.url = "https://drive.example/api/file/list.api";
    // Assigned with its length, because the input has no terminator and may contain NUL bytes.
    answer.response.body.assign(reinterpret_cast<const char*>(data), size);
    // Built while the status is still 200; it is not used after the status changes below.
    const YVNetworkProvider::Outcome outcome(answer);

    envelope<YVFileListResult>(outcome);
    envelope<YVFileListInfoResult>(outcome);
    envelope<YVFileInfo>(outcome);
    envelope<YVFolderList>(outcome);
    envelope<YVFileFolderSize>(outcome);
    envelope<YVSyncList>(outcome);
    envelope<YVSharedList>(outcome);
    envelope<YVGroupFolderList>(outcome);
    envelope<YVLinkShareResult>(outcome);
    envelope<YVUserConfig>(outcome);
    envelope<YVStorage>(outcome);
    envelope<std::vector<YVLoginDevice>>(outcome);
    envelope<std::vector<YVFolderInfo>>(outcome);
    touch(YVNetworkProvider::decodeEnvelope<YVFileMoveResult>(outcome, std::int64_t{0}));
    wholeBody<YVFileCheckUploadResult>(outcome);
    wholeBody<YVFileUploadResult>(outcome);
    wholeBody<YVParallelInitResult>(outcome);
    wholeBody<YVFileSplitInfo>(outcome);

    // From here the same body is read as a failed answer, for its error description and its log
    // texts.
    answer.response.status = 500;
    (void)YVNetworkError::status(answer).error.description();
    (void)YVAnswerLogText::body(answer.response.body);
    (void)YVAnswerLogText::withheldAnswer(2001, 200, answer.response.url, answer.response.body);
    // Only input that parses as resume data can be written back.
    if (const auto resume = YVNetworkTransfer::ResumeData::parse(answer.response.body))
        (void)resume->serialized();
    return 0;
}
