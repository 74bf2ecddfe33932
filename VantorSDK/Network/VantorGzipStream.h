#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct z_stream_s;

// One gzip stream, written once: pushed bytes wait in a cache until 16 KiB are there and are then compressed in
// chunks of at most 16 KiB, each sync-flushed into a 32 KiB buffer, so memory stays bounded; closing writes the
// last block and the gzip trailer. The output goes to a file (appended) or to memory. A compressor error stops
// the stream: later pushes are ignored and closing gives nothing. Used by one thread.
class VantorGzipStream
{
public:
    static constexpr size_t kChunkSize = 16'384;
    static constexpr size_t kOutputBufferSize = 32'768;

    // A stream into the file at `path`, or into memory without one; null when the compressor cannot be set up.
    static std::unique_ptr<VantorGzipStream> streamWithFileAtPath(const std::optional<std::string>& path);
    ~VantorGzipStream();
    VantorGzipStream(const VantorGzipStream&) = delete;
    VantorGzipStream& operator=(const VantorGzipStream&) = delete;

    // Opens the body file; false when it cannot be opened (the stream then stops working).
    bool open();
    void pushText(std::string_view text) { pushData(text); }
    void pushData(std::string_view data);
    // Compresses what the cache holds.
    void flush();
    // Finishes the stream; the compressed bytes of a memory stream, nothing for a file stream or after an error.
    std::optional<std::string> close();

    bool works() const { return zipFlag_; }
    // Chunks compressed so far.
    size_t chunkCount() const { return chunks_; }

private:
    VantorGzipStream(std::optional<std::string> path, std::unique_ptr<z_stream_s> stream);
    bool pushDataToStream(std::string_view chunk);
    void write(const char* bytes, size_t size);

    bool zipFlag_ = true;
    std::optional<std::string> path_;
    std::FILE* outputStream_ = nullptr;
    std::string cacheData_;
    std::string memoryStreamData_;
    std::unique_ptr<z_stream_s> gzStream_;
    size_t chunks_ = 0;
};
