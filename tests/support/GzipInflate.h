#pragma once

#include <zlib.h>

#include <optional>
#include <string>

namespace yvtest {

// The inflated bytes of a whole gzip stream; nothing unless it ends with a valid trailer (CRC-32 and size) and
// nothing follows it. The log collector of the local drive service and the tests of the gzip bodies read alike.
inline std::optional<std::string> inflateGzip(const std::string& compressed)
{
    z_stream stream = {};
    if (inflateInit2(&stream, 31) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    char buffer[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    const bool whole = rc == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? std::optional<std::string>(std::move(out)) : std::nullopt;
}

} // namespace yvtest
