#pragma once

#include "VantorSDK/Network/VantorGzipStream.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The body of one upload: gzip bytes in memory, or the body file holding them.
struct VantorBodyStream
{
    std::string data;
    // The body file ("gz_<md5>" in the library's "file" folder); empty for a memory body.
    std::string filePath;

    bool isFile() const { return !filePath.empty(); }
};

// Builds the upload body of one batch: a JSON array of one object per record, gzip-compressed. Batches up to
// the size limit are compressed in memory; larger ones go to a body file named after the MD5 of their JSON, which
// a retry of the same batch reuses while it lives (70 hours). Used by one thread for one upload.
class VantorStreamBuilder
{
public:
    static constexpr const char* VantorHTTPBodyStreamPathKey = "VantorHTTPBodyStreamPathKey";
    static constexpr int64_t VantorZipFileExpiredTime = 252'000'000; // ms
    static constexpr size_t kDefaultLimitLength = 30'000'000;
    static constexpr const char* kBodyFilePrefix = "gz";

    using Writer = std::function<void(VantorGzipStream&)>;

    // `entries` are the records' attribute objects in upload order; `fileFolder` the library's "file" folder
    // (none: every body stays in memory).
    VantorStreamBuilder(std::vector<nlohmann::json> entries, std::optional<std::string> fileFolder,
                        size_t limitLength = kDefaultLimitLength);
    ~VantorStreamBuilder();

    // The gzip body; nothing without entries or when compression failed.
    std::optional<VantorBodyStream> build();
    std::optional<VantorBodyStream> buildWithName(const std::optional<std::string>& name, const Writer& writer);
    std::optional<std::string> outPathWithName(const std::string& name) const;
    // The summed size of the entries' JSON.
    size_t getZipDataLength() const;
    // The JSON of all entries when the batch goes to a file.
    std::optional<std::string> getmd5Data() const;
    size_t limitLengthForGZStreamData() const { return limitLength_; }
    // The entries as an uncompressed JSON array: the body when compression fails.
    std::string plainJson() const;

    // The text without leading and trailing characters of `characters`, then without leading and trailing
    // white space and line breaks.
    static std::string text(const std::string& text, const std::string& characters);
    static void removeCacheFileForStream(const VantorBodyStream& stream);
    // Removes body files 70 hours old or older (or of unknown age) / every body file of the folder.
    static void clearExpiredStreamFiles(const std::string& fileFolder);
    static void clearAllStreamFiles(const std::string& fileFolder);

private:
    // Each entry's JSON text as sent; none for an empty entry.
    std::vector<std::optional<std::string>> entryTexts() const;
    static size_t lengthOf(const std::vector<std::optional<std::string>>& texts);
    // getmd5Data for entries whose texts sum to `length`: the entries as one JSON array, whose MD5 names a batch's
    // body file, when the batch goes to a file.
    std::optional<std::string> md5DataFor(size_t length) const;
    static void writeEntries(VantorGzipStream& stream, const std::vector<std::optional<std::string>>& texts);

    std::vector<nlohmann::json> streamEntries_;
    std::optional<std::string> fileFolder_;
    size_t limitLength_;
};
