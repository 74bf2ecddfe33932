#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The failed-items window without its view: the rows of the failed items the user has not dismissed,
// read from the user's sync database when the window is made, with each failure's text and help link;
// the policy page, the folder of a row, and clearing the list. Main thread only.
class YVFailedItems
{
public:
    struct Settings
    {
        // Where the help pages of the failures and the failure-policy page live.
        std::string helpSite = "https://help.yorvi.com";
        std::string documentationSite = "https://help.yorvi.com";
        // What the run-sync button does: a sync pass that tries the items again (the program's); none leaves
        // the button off.
        std::function<void()> runSync;
    };

    // One failed item as the window shows it.
    struct Row
    {
        // Seconds since 1970, for sorting; `lastTime` is its text ("yyyy.MM.dd HH:mm:ss", en_US, local zone).
        double time = 0;
        std::string lastTime;
        std::string localPath;
        // The path as the window shows it: inside the sync root from its root folder on, by the folders' names
        // ("My Drive/Reports/a.txt"); the whole path for an item elsewhere.
        std::string displayPath;
        // The failure's text; nothing for a code shown without one (40).
        std::optional<std::string> errorCode;
        // The help link's text and address, for the codes that have a page.
        std::optional<std::string> viewDetail;
        std::optional<std::string> link;
    };

    static constexpr const char* kPolicyPath = "/de-syncfail-mac";

    YVFailedItems();
    explicit YVFailedItems(Settings settings);

    // Reads the visible failed items (every row but the retry marker 100) and appends their rows.
    void getFailItems();
    const std::vector<Row>& rows() const { return mBackups_; }
    // "N failed items": the count line of the rows read.
    const std::string& countLine() const { return countLine_; }
    std::string policyUrl() const { return settings_.documentationSite + kPolicyPath; }
    bool canRunSync() const { return static_cast<bool>(settings_.runSync); }
    // Starts the sync pass that tries the failed items again.
    void runSync() const;

    // The help page of a fail code, or nothing; the job does not matter.
    std::optional<std::string> getLinkFromCode(std::int64_t code, std::int32_t syncJob) const;
    // The folder that holds a row's item.
    static std::string folderOfRow(const Row& row);
    // `localPath` as shown in the window, for the sync root `root` (see Row::displayPath).
    static std::string displayPathOf(const std::string& localPath, const std::string& root);

    // Hides every visible failed item behind the retry marker (code 100, job 0) and deletes the other
    // rows; on success YVSyncFailedNotification goes out on the main queue. The list is emptied either
    // way. Returns whether the database did it.
    bool clear();

private:
    Settings settings_;
    std::vector<Row> mBackups_;
    std::string countLine_;
};
