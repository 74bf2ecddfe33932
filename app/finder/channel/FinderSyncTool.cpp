#include "app/finder/channel/FinderSyncTool.h"

#include "app/finder/channel/FinderChannelNames.h"
#include "platform/channel/ChannelFolder.h"
#include "platform/channel/ChannelLog.h"
#include "platform/core/ByteScan.h"
#include "platform/core/Utf8.h"

#include <nlohmann/json.hpp>
#include <plist/plist.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

struct PlistFree
{
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct PlistTextFree
{
    void operator()(char* text) const { std::free(text); }
};

// `text`, which is UTF-8, as a JSON string body, escaped as the JSON library escapes without ensure_ascii.
void appendJsonEscaped(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const auto plain = [](unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; };
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Runs of characters that stand for themselves go in whole.
        std::size_t end = at;
        while (end < text.size() && plain(static_cast<unsigned char>(text[end])))
            ++end;
        out.append(text.substr(at, end - at));
        if ((at = end) == text.size())
            break;
        const auto c = static_cast<unsigned char>(text[at]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
}

// Whether every byte is ASCII from the space up, other than '"' and '\\': UTF-8 that stands for itself
// in a JSON string, as most paths do. Eight bytes at a time: a start pass badges every file.
bool isPlainJsonText(std::string_view text)
{
    using namespace platform::bytescan;
    return everyByte(
        text,
        [](std::uint64_t word) {
            // With no high bit set, a byte below the space is one whose subtraction borrows.
            return (word & kHighBits) == 0 && ((word - kOnes * 0x20) & ~word & kHighBits) == 0 &&
                   !hasZeroByte(word ^ (kOnes * '"')) && !hasZeroByte(word ^ (kOnes * '\\'));
        },
        [](unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; });
}

} // namespace

std::optional<std::string> FinderSyncTool::badgeUpdateText(std::string_view path, std::uint16_t status)
{
    const bool plain = isPlainJsonText(path);
    // The library refuses text that is not UTF-8 (overlong forms, surrogates, code points past U+10FFFF).
    if (!plain && !platform::utf8::isValid(path))
        return std::nullopt;
    // Keys in the order the library's object (a sorted map) writes them.
    std::string text;
    text.reserve(path.size() + 64);
    text += "{\"";
    text += finder_channel::kSyncPathKey;
    text += "\":\"";
    if (plain)
        text += path;
    else
        appendJsonEscaped(text, path);
    text += "\",\"";
    text += finder_channel::kSyncStatusKey;
    text += "\":";
    text += std::to_string(status);
    text += '}';
    return text;
}

bool FinderSyncTool::readPlainBadgeUpdate(std::string_view text, std::string& path, std::uint64_t& status)
{
    const auto take = [&text](std::string_view expected) {
        if (!text.starts_with(expected))
            return false;
        text.remove_prefix(expected.size());
        return true;
    };
    using namespace finder_channel;
    if (!take("{\"") || !take(kSyncPathKey) || !take("\":\""))
        return false;
    const std::size_t close = text.find('"');
    if (close == std::string_view::npos || !isPlainJsonText(text.substr(0, close)))
        return false;
    const std::string_view plain = text.substr(0, close);
    text.remove_prefix(close);
    if (!take("\",\"") || !take(kSyncStatusKey) || !take("\":"))
        return false;
    // One to five digits and the object's end: nothing else (a sign, a fraction, a leading zero) is read here.
    if (text.size() < 2 || text.size() > 6 || text.back() != '}' || (text.size() > 2 && text.front() == '0'))
        return false;
    std::uint64_t value = 0;
    for (const char c : text.substr(0, text.size() - 1)) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    path.assign(plain);
    status = value;
    return true;
}

void FinderSyncTool::appendBadgeRecord(std::string& batch, std::string_view path, std::uint16_t status)
{
    // The head is made in place and the batch grows twice per badge, not five times.
    char head[32];
    char* end = std::to_chars(head, head + sizeof head, status).ptr;
    *end++ = ' ';
    end = std::to_chars(end, head + sizeof head, path.size()).ptr;
    *end++ = ':';
    batch.append(head, end);
    batch.append(path);
}

bool FinderSyncTool::readBadgeRecords(std::string_view batch,
                                      const std::function<void(std::string_view path, std::uint16_t status)>& take)
{
    // A decimal number of one to `digits` digits without a leading zero, then `end`.
    const auto number = [&batch](std::size_t digits, char end, std::uint64_t& value) {
        const std::size_t stop = batch.find(end);
        if (stop == std::string_view::npos || stop == 0 || stop > digits || (stop > 1 && batch.front() == '0'))
            return false;
        value = 0;
        for (const char c : batch.substr(0, stop)) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        batch.remove_prefix(stop + 1);
        return true;
    };
    while (!batch.empty()) {
        std::uint64_t status = 0;
        std::uint64_t length = 0;
        if (!number(5, ' ', status) || status > 0xFFFF || !number(10, ':', length) || length > batch.size())
            return false;
        take(batch.substr(0, length), static_cast<std::uint16_t>(status));
        batch.remove_prefix(length);
    }
    return true;
}

std::optional<std::string> FinderSyncTool::stringWithJsonObj(const nlohmann::json* object)
{
    if (!object)
        return std::string();
    try {
        return object->dump(4);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<nlohmann::json> FinderSyncTool::objWithJsonString(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::string FinderSyncTool::processRecordPath()
{
    auto folder = platform::ChannelFolder::path();
    if (!folder)
        return {};
    return folder.value() + "/" + finder_channel::kProcessRecordFile;
}

bool FinderSyncTool::saveProccessInfo()
{
    const std::string path = processRecordPath();
    if (path.empty())
        return false;
    PlistPtr record(plist_new_dict());
    plist_dict_set_item(record.get(), finder_channel::kProcessRecordKey,
                        plist_new_uint(static_cast<uint64_t>(::getpid())));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(record.get(), &xml, &length);
    std::unique_ptr<char, PlistTextFree> text(xml);
    if (!text)
        return false;
    // A sibling temp file renamed over the record: a reader sees the old record or the new one.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.get(), length) == static_cast<ssize_t>(length) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        platform::ChannelLog::write(platform::ChannelLog::Level::Error, "cannot write the process record " + path);
        return false;
    }
    return true;
}

pid_t FinderSyncTool::getRecentlyProccessID()
{
    const std::string path = processRecordPath();
    if (path.empty())
        return 0;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return 0;
    std::stringstream content;
    content << file.rdbuf();
    const std::string xml = content.str();
    plist_t parsed = nullptr;
    plist_from_memory(xml.data(), static_cast<uint32_t>(xml.size()), &parsed);
    PlistPtr record(parsed);
    if (!record || plist_get_node_type(record.get()) != PLIST_DICT)
        return 0;
    plist_t item = plist_dict_get_item(record.get(), finder_channel::kProcessRecordKey);
    if (!item)
        return 0;
    // The number is truncated to an integer, whatever its kind.
    if (plist_get_node_type(item) == PLIST_UINT) {
        uint64_t value = 0;
        plist_get_uint_val(item, &value);
        return static_cast<pid_t>(value);
    }
    if (plist_get_node_type(item) == PLIST_REAL) {
        double value = 0;
        plist_get_real_val(item, &value);
        return static_cast<pid_t>(value);
    }
    return 0;
}
