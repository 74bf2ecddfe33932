// The part upload's raw HTTP answer reader: bytes from the upload server's socket, arriving in pieces
// of any size, read as one answer after another (what follows a complete answer starts the next one),
// with each kind of message the reader is asked for.
#include "app/rest/YVResponse.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Reads the whole stream as messages of one kind; the first byte of the input sets the piece size.
void readStream(YVMessageType type, std::string_view stream, size_t pieceSize)
{
    YVResponse message(type, 4096);
    std::string pending;
    for (size_t at = 0; at < stream.size() && !message.hasFailed();) {
        const size_t length = std::min(pieceSize, stream.size() - at);
        const bool complete = message.appendBytes(stream.substr(at, length), &pending);
        at += length;
        if (!complete)
            continue;
        (void)message.statusCode();
        (void)message.valueForHeaderField("content-length");
        (void)message.serializedData();
        (void)message.description();
        // The bytes past the end begin the next answer.
        message = YVResponse(type, 4096);
        std::string next;
        std::swap(next, pending);
        if (!next.empty() && message.appendBytes(next, &pending))
            (void)message.description();
    }
    if (message.hasFailed())
        (void)message.error()->description();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t pieceSize = 1 + data[0] % 64;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (YVMessageType type :
         {YVMessageTypeDetect, YVMessageTypeRequest, YVMessageTypeResponse, YVMessageTypeHeaderOnly}) {
        readStream(type, stream, pieceSize);
        readStream(type, stream, stream.size() + 1);
    }
    return 0;
}
