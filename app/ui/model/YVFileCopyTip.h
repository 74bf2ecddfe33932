#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The conflict-copy notice without its window: the texts it shows for one conflict (the copy's name
// shortened in the message, the source file, who changed it, when and where) and its finish block, which
// lets the held sync job go on. The block runs once, however the notice is closed. Main thread only.
class YVFileCopyTip
{
public:
    static constexpr const char* kDocumentType = "YVFileCopyTipDocumentType";
    // The copy's name in the message: red 0x1A, green 0x77, blue 0xDA.
    static constexpr unsigned kCopyNameColor = 0x1A77DA;

    struct Fields
    {
        std::string title;
        std::string fileNameCaption;
        std::string modifyPersonCaption;
        std::string modifyTimeCaption;
        std::string fileLocationCaption;
        // The caption with the most characters: the caption column is as wide as it.
        std::string widestCaption;
        std::string okTitle;
        std::string message;
        // The copy's name in the message, in characters (code points); nothing when it does not occur.
        std::optional<std::pair<std::size_t, std::size_t>> highlight;
        std::string fileName;
        std::string modifiedPerson;
        std::string modifiedTime;
        std::string fileLocation;
    };

    YVFileCopyTip(std::string fileCopyName, std::optional<std::string> modifyUserName, std::string modifyFileLocation);
    ~YVFileCopyTip();
    YVFileCopyTip(const YVFileCopyTip&) = delete;
    YVFileCopyTip& operator=(const YVFileCopyTip&) = delete;

    void setFinishBlock(std::function<void()> block) { finishBlock_ = std::move(block); }
    // Runs the finish block the first time only.
    void finish();
    bool isFinished() const { return finished_; }

    // Reads the source file's date at each call.
    Fields fields() const;

    // The copy name shortened against the source name (see the .cpp).
    static std::string subStringOfFileCopyName(const std::string& fileCopyName, const std::string& originFileName);
    // The text with the most characters; on a tie the later one; empty for none.
    static std::string maxLengthString(const std::vector<std::string>& texts);

private:
    std::string fileCopyName_;
    std::optional<std::string> modifyUserName_;
    std::string modifyFileLocation_;
    std::function<void()> finishBlock_;
    bool finished_ = false;
};
