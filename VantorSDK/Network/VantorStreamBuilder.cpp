/*
 * Turns a batch of JSON entries into one gzip body, in memory or in a file, and clears old body
 * files. build serialises the entries and compares their total length with limitLength_; a larger
 * batch gets a name from the MD5 of its content, which makes a repeated batch find its earlier
 * file. buildWithName then runs the writer between opening and closing a VantorGzipStream. The
 * clean-up functions recognise body files by their name prefix alone.
 */
#include "VantorSDK/Network/VantorStreamBuilder.h"

#include "VantorSDK/Core/VantorLocalLogger.h"
#include "VantorSDK/Network/VantorDataHelper.h"
#include "VantorSDK/Network/VantorSerialization.h"
#include "platform/files/BirthTime.h"
#include "platform/time/Clock.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The names of the folder's body files.
std::vector<std::string> bodyFiles(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened counts as one without body files.
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.starts_with(VantorStreamBuilder::kBodyFilePrefix))
            names.push_back(name);
    }
    ::closedir(dir);
    // The names are collected before callers delete anything, so the folder does not change while
    // it is being read.
    return names;
}

bool fileExists(const std::string& path)
{
    struct stat info = {};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

VantorStreamBuilder::VantorStreamBuilder(std::vector<nlohmann::json> entries, std::optional<std::string> fileFolder,
                                         size_t limitLength)
    : streamEntries_(std::move(entries)), fileFolder_(std::move(fileFolder)), limitLength_(limitLength)
{
}

VantorStreamBuilder::~VantorStreamBuilder() = default;

// Trims in two passes: first the given characters from both ends, then white space. The characters
// form a set, not a pattern, and text made up of them alone gives an empty string.
std::string VantorStreamBuilder::text(const std::string& text, const std::string& characters)
{
    const auto first = text.find_first_not_of(characters);
    if (first == std::string::npos)
        return {};
    const std::string inner = text.substr(first, text.find_last_not_of(characters) - first + 1);
    constexpr const char* kWhite = " \t\n\r\v\f";
    const auto begin = inner.find_first_not_of(kWhite);
    if (begin == std::string::npos)
        return {};
    return inner.substr(begin, inner.find_last_not_of(kWhite) - begin + 1);
}

// Keeps one slot per entry, in order. A null or empty entry, or one that cannot be serialised,
// leaves its slot empty, and writeEntries turns that into {}.
std::vector<std::optional<std::string>> VantorStreamBuilder::entryTexts() const
{
    std::vector<std::optional<std::string>> texts;
    texts.reserve(streamEntries_.size());
    for (const auto& entry : streamEntries_)
        texts.push_back(entry.empty() ? std::nullopt : VantorSerialization::dataWithJSONObject(entry));
    return texts;
}

// Counts the uncompressed entry texts, without the commas and brackets of the finished body.
size_t VantorStreamBuilder::lengthOf(const std::vector<std::optional<std::string>>& texts)
{
    size_t length = 0;
    for (const auto& text : texts)
        length += text ? text->size() : 0;
    return length;
}

size_t VantorStreamBuilder::getZipDataLength() const
{
    return lengthOf(entryTexts());
}

// Gives the text to be hashed, not a digest; build does the hashing.
std::optional<std::string> VantorStreamBuilder::getmd5Data() const
{
    return md5DataFor(getZipDataLength());
}

std::optional<std::string> VantorStreamBuilder::md5DataFor(size_t length) const
{
    // The limit itself still counts as small: with a limit of 1,000, a length of 1,000 gives
    // nothing and 1,001 gives the text.
    if (length <= limitLength_)
        return std::nullopt;
    nlohmann::json all = nlohmann::json::array();
    for (const auto& entry : streamEntries_)
        if (!entry.empty())
            all.push_back(entry);
    return VantorSerialization::dataWithJSONObject(all);
}

std::optional<std::string> VantorStreamBuilder::outPathWithName(const std::string& name) const
{
    // Without a folder even a batch over the limit stays in memory.
    if (!fileFolder_)
        return std::nullopt;
    return *fileFolder_ + "/" + kBodyFilePrefix + "_" + name;
}

void VantorStreamBuilder::writeEntries(VantorGzipStream& stream, const std::vector<std::optional<std::string>>& texts)
{
    // Each object is written pretty and pushed without its own braces between "{" and "}".
    stream.pushText("[");
    bool first = true;
    for (const auto& json : texts) {
        if (!first)
            stream.pushText(",");
        first = false;
        stream.pushText("{");
        // The set here is backslash and both braces. Pretty printing puts the outer braces on
        // lines of their own, so the line break stops the trimming before a nested object's brace;
        // compact text such as {"a":{"b":1}} would lose both closing braces.
        if (json)
            stream.pushText(text(*json, "\\{\\}"));
        stream.pushText("}");
    }
    stream.pushText("]");
}

// The batch as compact, uncompressed JSON; an entry that normalises to nothing becomes {}, so
// positions are kept.
std::string VantorStreamBuilder::plainJson() const
{
    nlohmann::json all = nlohmann::json::array();
    for (const auto& entry : streamEntries_)
        all.push_back(VantorSerialization::formatJsonObject(entry).value_or(nlohmann::json::object()));
    return all.dump();
}

std::optional<VantorBodyStream> VantorStreamBuilder::build()
{
    if (streamEntries_.empty())
        return std::nullopt;
    // Each entry is serialised once: its text both sizes the batch and goes into the body.
    const auto texts = entryTexts();
    std::optional<std::string> name;
    if (const auto data = md5DataFor(lengthOf(texts)))
        name = VantorDataHelper::md5Text(*data);
    // The writer may refer to the local texts because buildWithName runs it before returning.
    return buildWithName(name, [&texts](VantorGzipStream& stream) { writeEntries(stream, texts); });
}

std::optional<VantorBodyStream> VantorStreamBuilder::buildWithName(const std::optional<std::string>& name,
                                                                   const Writer& writer)
{
    std::optional<std::string> path;
    if (name)
        path = outPathWithName(*name);
    if (path && fileExists(*path))
        return VantorBodyStream{{}, *path}; // the same batch was built before: reuse its body
    auto stream = VantorGzipStream::streamWithFileAtPath(path);
    if (!stream)
        return path ? std::optional<VantorBodyStream>(VantorBodyStream{{}, *path}) : std::nullopt;
    // The result needs no check: a failed open turns the later pushes into no-ops and shows in
    // works() after closing.
    stream->open();
    writer(*stream);
    auto bytes = stream->close();
    if (path) {
        // For a file, close gives nothing on success as well, so works() decides.
        if (!stream->works()) {
            ::unlink(path->c_str()); // a broken body must not be reused by the next try
            return std::nullopt;
        }
        return VantorBodyStream{{}, *path};
    }
    if (!bytes)
        return std::nullopt;
    return VantorBodyStream{std::move(*bytes), {}};
}

void VantorStreamBuilder::removeCacheFileForStream(const VantorBodyStream& stream)
{
    if (stream.isFile())
        ::unlink(stream.filePath.c_str());
}

void VantorStreamBuilder::clearExpiredStreamFiles(const std::string& fileFolder)
{
    const double now = static_cast<double>(platform::Clock::shared().nowMillis());
    for (const auto& name : bodyFiles(fileFolder)) {
        const std::string path = fileFolder + "/" + name;
        const auto born = platform::birthTime(path);
        // The birth time is in seconds and the clock in milliseconds: born at 4,000.5 and now
        // 5,000,000 makes an age of 999,500 ms. A file whose birth time cannot be read is removed
        // too.
        if (!born || now - *born * 1000.0 >= static_cast<double>(VantorZipFileExpiredTime))
            ::unlink(path.c_str());
    }
}

void VantorStreamBuilder::clearAllStreamFiles(const std::string& fileFolder)
{
    // Removes body files of any age; the result is ignored, so one that is already gone does not
    // stop the loop.
    for (const auto& name : bodyFiles(fileFolder))
        ::unlink((fileFolder + "/" + name).c_str());
}
