/*
 * Prepares the texts of a conflict-copy notice and signals when the notice is over. The texts are
 * built afresh from the strings given at construction: the source file's name and folder come from
 * its path, its date from the disk, and the copy's name is shortened against the source name
 * before it goes into the message. Shortening, measuring and highlighting work on code points, so
 * text is decoded from UTF-8 for them. Closing is separate: the first finish(), at the latest the
 * one in the destructor, sets a flag and runs the block.
 */
#include "app/ui/model/YVFileCopyTip.h"

#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPathText.h"
#include "app/logging/YVLog.h"
#include "app/ui/model/YVUIText.h"

#include <sys/stat.h>

#include <chrono>

namespace {

constexpr std::size_t kShortCopyName = 15;

// UTF-8 to code points; a broken byte stands for itself, so nothing is lost on the way back.
std::u32string codePoints(const std::string& text)
{
    std::u32string result;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        // Zero marks a byte that cannot start a sequence, such as a stray 0x80; a sequence cut off
        // by the end of the text is treated alike. Going on by one byte keeps the loop moving and
        // the reads below inside the text.
        if (length == 0 || at + length > text.size()) {
            result.push_back(lead);
            ++at;
            continue;
        }
        // The mask leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or
        // four bytes. For C3 A9 that is 3, and (3 << 6) | 0x29 gives 0xE9.
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t next = 1; next < length; ++next)
            point = (point << 6) | (static_cast<unsigned char>(text[at + next]) & 0x3F);
        result.push_back(point);
        at += length;
    }
    return result;
}

// The value's range picks one to four bytes, with six bits in each byte after the first: 0xE9 lies
// below 0x800 and becomes C3 A9.
std::string utf8(const std::u32string& points)
{
    std::string text;
    for (const char32_t point : points) {
        if (point < 0x80) {
            text.push_back(static_cast<char>(point));
        } else if (point < 0x800) {
            text.push_back(static_cast<char>(0xC0 | (point >> 6)));
            text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else if (point < 0x10000) {
            text.push_back(static_cast<char>(0xE0 | (point >> 12)));
            text.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xF0 | (point >> 18)));
            text.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        }
    }
    return text;
}

std::u32string withoutExtension(const std::u32string& name)
{
    const auto dot = name.find_last_of(U'.');
    // A dot in first place belongs to the name, so ".profile" stays whole, while "a.tar.gz" loses
    // just ".gz".
    return dot == std::u32string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::optional<YVCommonTool::Date> modificationDate(const std::string& path)
{
    struct stat info
    {
    };
    // A source file that cannot be reached, for instance because it was deleted meanwhile, gives
    // no date instead of an error.
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return YVCommonTool::Date(std::chrono::duration_cast<YVCommonTool::Date::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

} // namespace

YVFileCopyTip::YVFileCopyTip(std::string fileCopyName, std::optional<std::string> modifyUserName,
                             std::string modifyFileLocation)
    : fileCopyName_(std::move(fileCopyName)), modifyUserName_(std::move(modifyUserName)),
      modifyFileLocation_(std::move(modifyFileLocation))
{
}

YVFileCopyTip::~YVFileCopyTip()
{
    // A notice that goes away unanswered must not keep the sync job waiting.
    finish();
}

void YVFileCopyTip::finish()
{
    if (finished_)
        return;
    // Set before the block runs, so that a block which closes the notice again returns at once. A
    // block set after this point is not run.
    finished_ = true;
    YVLogInfo(YVLogCategoryUserAction, "conflict copy notice closed: {}", fileCopyName_);
    if (finishBlock_)
        finishBlock_();
}

YVFileCopyTip::Fields YVFileCopyTip::fields() const
{
    Fields fields;
    fields.title = YVUIText::text("QOB top menu title");
    fields.fileNameCaption = YVUIText::text("coediting_sync copy file_message_name");
    fields.modifyPersonCaption = YVUIText::text("coediting_sync copy file_message_person");
    fields.modifyTimeCaption = YVUIText::text("coediting_sync copy file_message_time");
    fields.fileLocationCaption = YVUIText::text("coediting_sync copy file_message_locatoin");
    fields.widestCaption = maxLengthString(
        {fields.fileNameCaption, fields.modifyPersonCaption, fields.modifyTimeCaption, fields.fileLocationCaption});
    fields.okTitle = YVUIText::text("OK");
    fields.fileName = YVPathText::lastPathComponent(modifyFileLocation_);
    const std::string shortName = subStringOfFileCopyName(fileCopyName_, fields.fileName);
    fields.message = YVUIText::format("coediting_sync copy file_message", shortName);
    const auto message = codePoints(fields.message);
    const auto name = codePoints(shortName);
    // An empty name would be found at position 0 and give a highlight of no width, so it counts as
    // not found.
    if (const auto at = name.empty() ? std::u32string::npos : message.find(name); at != std::u32string::npos)
        fields.highlight = std::make_pair(at, name.size());
    fields.modifiedPerson = modifyUserName_.value_or(std::string());
    fields.modifiedTime = YVCommonTool::dateToString(modificationDate(modifyFileLocation_));
    fields.fileLocation = YVPathText::deletingLastPathComponent(modifyFileLocation_);
    return fields;
}

// A long copy name keeps what the copy adds to the source name (" (2).docx", say) and cuts the source
// name in it, so that the message names the copy in 18 characters.
std::string YVFileCopyTip::subStringOfFileCopyName(const std::string& fileCopyName, const std::string& originFileName)
{
    const auto copy = codePoints(fileCopyName);
    if (copy.size() <= kShortCopyName)
        return fileCopyName;
    // The extension has to go, because the copy's addition stands before it: "Report.docx" does
    // not occur in "Report (2).docx", but "Report" does.
    const auto base = withoutExtension(codePoints(originFileName));
    // How much of the source name may stay. For "Quarterly report.docx" and "Quarterly report
    // (2).docx" it is 16 - 25 + 15 = 6, which gives "Quarte... (2).docx", 18 characters with the
    // dots. The sum is signed because it can fall below zero.
    const auto keep = static_cast<long long>(base.size()) - static_cast<long long>(copy.size()) +
                      static_cast<long long>(kShortCopyName);
    // Here the copy adds 15 characters or more, so nothing of the source name would be left and
    // the full name is used. An empty base must not reach the loop, which would match it without
    // moving on.
    if (keep <= 0 || base.empty())
        return fileCopyName;
    const auto replacement = base.substr(0, static_cast<std::size_t>(keep)) + U"...";
    std::u32string result;
    for (std::size_t at = 0; at < copy.size();) {
        // Near the end compare sees a rest shorter than the base, which does not match. A copy
        // name that does not contain the base comes out uncut.
        if (copy.compare(at, base.size(), base) == 0) {
            result += replacement;
            at += base.size();
        } else {
            result.push_back(copy[at++]);
        }
    }
    return utf8(result);
}

std::string YVFileCopyTip::maxLengthString(const std::vector<std::string>& texts)
{
    std::string longest;
    std::size_t longestLength = 0;
    for (const auto& text : texts) {
        // Characters, not bytes, are counted; otherwise a short caption in a script of three-byte
        // characters would beat a longer ASCII one.
        const auto length = codePoints(text).size();
        if (length >= longestLength) {
            longest = text;
            longestLength = length;
        }
    }
    return longest;
}
