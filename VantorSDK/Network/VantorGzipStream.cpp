/*
 * Compresses pushed bytes through one zlib state and sends the result to a file or a string.
 * Pushed data gathers in cacheData_, flush cuts it into chunks, pushDataToStream compresses each
 * one, and write picks the target by whether outputStream_ is open. A stream with a path therefore
 * needs open before the first push, or its output gathers in memory. zipFlag_ links the steps: a
 * compressor or file error clears it. close comes last, since it releases the compressor.
 */
#include "VantorSDK/Network/VantorGzipStream.h"

#include "VantorSDK/Core/VantorLocalLogger.h"

#include <zlib.h>

#include <vector>

VantorGzipStream::VantorGzipStream(std::optional<std::string> path, std::unique_ptr<z_stream_s> stream)
    : path_(std::move(path)), gzStream_(std::move(stream))
{
}

std::unique_ptr<VantorGzipStream> VantorGzipStream::streamWithFileAtPath(const std::optional<std::string>& path)
{
    // The value-initialised struct leaves zlib's allocator hooks null, which makes deflateInit2
    // use its default allocator.
    auto stream = std::make_unique<z_stream_s>();
    // Default level, deflate, 32 KiB window with gzip header and trailer (15 + 16), memory level 9.
    const int rc = deflateInit2(stream.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) {
        VantorDiagLog(4, "deflateInit2 error, code:{}", rc);
        return nullptr;
    }
    return std::unique_ptr<VantorGzipStream>(new VantorGzipStream(path, std::move(stream)));
}

VantorGzipStream::~VantorGzipStream()
{
    // close resets both pointers, so nothing is released twice when it has already run.
    if (gzStream_)
        deflateEnd(gzStream_.get());
    if (outputStream_)
        std::fclose(outputStream_);
}

bool VantorGzipStream::open()
{
    // A memory stream has no file to open and reports success; a second call keeps the file
    // already open.
    if (!zipFlag_ || !path_ || outputStream_)
        return zipFlag_;
    outputStream_ = std::fopen(path_->c_str(), "ab");
    if (!outputStream_) {
        VantorDiagLog(4, "open body file {} failed", *path_);
        zipFlag_ = false;
    }
    return zipFlag_;
}

void VantorGzipStream::pushData(std::string_view data)
{
    if (!zipFlag_)
        return;
    cacheData_.append(data);
    if (cacheData_.size() >= kChunkSize)
        flush();
}

void VantorGzipStream::flush()
{
    // With 40,000 bytes cached the chunks are 16,384, 16,384 and 7,232 bytes; a chunk that fails
    // stays in the cache with those after it.
    size_t done = 0;
    while (zipFlag_ && done < cacheData_.size()) {
        const size_t size = std::min(kChunkSize, cacheData_.size() - done);
        if (!pushDataToStream(std::string_view(cacheData_).substr(done, size)))
            break;
        done += size;
    }
    cacheData_.erase(0, done);
}

bool VantorGzipStream::pushDataToStream(std::string_view chunk)
{
    std::vector<unsigned char> output(kOutputBufferSize);
    std::string produced;
    gzStream_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    gzStream_->avail_in = static_cast<uInt>(chunk.size());
    do {
        gzStream_->next_out = output.data();
        gzStream_->avail_out = static_cast<uInt>(output.size());
        const int rc = deflate(gzStream_.get(), Z_SYNC_FLUSH);
        // When the pass before filled the output buffer exactly, the extra pass may find nothing
        // left and give Z_BUF_ERROR, which means no progress, not a broken stream.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            VantorDiagLog(4, "deflate failed, code:{}", rc);
            zipFlag_ = false;
            return false;
        }
        produced.append(reinterpret_cast<const char*>(output.data()), output.size() - gzStream_->avail_out);
    } while (gzStream_->avail_in > 0 || gzStream_->avail_out == 0);
    write(produced.data(), produced.size());
    ++chunks_;
    return zipFlag_;
}

void VantorGzipStream::write(const char* bytes, size_t size)
{
    if (size == 0)
        return;
    if (!outputStream_) {
        memoryStreamData_.append(bytes, size);
        return;
    }
    if (std::fwrite(bytes, 1, size, outputStream_) != size) {
        VantorDiagLog(4, "write body file {} failed", path_.value_or(""));
        zipFlag_ = false;
    }
}

std::optional<std::string> VantorGzipStream::close()
{
    if (zipFlag_) {
        flush();
        std::vector<unsigned char> output(kOutputBufferSize);
        int rc = Z_OK;
        // Z_FINISH gives Z_OK while more output is waiting, so the buffer is emptied and the call
        // repeated until Z_STREAM_END.
        while (zipFlag_ && rc == Z_OK) {
            gzStream_->next_in = nullptr;
            gzStream_->avail_in = 0;
            gzStream_->next_out = output.data();
            gzStream_->avail_out = static_cast<uInt>(output.size());
            rc = deflate(gzStream_.get(), Z_FINISH);
            write(reinterpret_cast<const char*>(output.data()), output.size() - gzStream_->avail_out);
        }
        if (rc != Z_STREAM_END) {
            VantorDiagLog(4, "deflate finish fail,code:{}", rc);
            zipFlag_ = false;
        }
    }
    if (gzStream_) {
        if (deflateEnd(gzStream_.get()) != Z_OK && zipFlag_) {
            VantorDiagLog(4, "deflate end failed");
            zipFlag_ = false;
        }
        gzStream_.reset();
    }
    if (outputStream_) {
        // Buffered bytes may reach the file as late as fclose, so its failure counts as a write
        // error.
        if (std::fclose(outputStream_) != 0)
            zipFlag_ = false;
        outputStream_ = nullptr;
    }
    // A file stream leaves memoryStreamData_ empty, so it gives nothing on success too; works()
    // tells the two apart.
    if (!zipFlag_ || memoryStreamData_.empty()) {
        memoryStreamData_.clear();
        return std::nullopt;
    }
    return std::move(memoryStreamData_);
}
