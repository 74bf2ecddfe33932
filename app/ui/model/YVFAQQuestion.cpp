/*
 * Builds the entries of the FAQ pane from a fixed table. setFAQ() walks the rows in order and
 * passes each through setData(), which moves the four strings into a new entry.
 */
#include "app/ui/model/YVFAQQuestion.h"

#include <array>
#include <utility>

YVFAQQuestion YVFAQQuestion::setData(std::string title, std::string url, std::string act, std::string page)
{
    return {std::move(title), std::move(url), std::move(act), std::move(page)};
}

std::vector<YVFAQQuestion> YVFAQQuestion::setFAQ()
{
    struct Row
    {
        const char* title;
        const char* path;
        const char* act;
    };
    // The count 9 has to match the rows: a larger one would leave null pointers at the end, which
    // the string joining below cannot take.
    static constexpr std::array<Row, 9> rows{{
        {"kp_guide_no1", "there-are-folders-and-files-on-pc-trash-have-not-deleted/", "localwastejp"},
        {"kp_guide_no2", "no-response-or-not-saved-when-save-over-30mb-office-files/", "erroroccurjp"},
        {"kp_guide_no3", "sync-status-icons-are-not-shown/", "icondisplay"},
        {"kp_guide_no4", "windows-auto-file-download-popup/", "dldelay"},
        {"kp_guide_no5", "can-not-connect-to-kalto-pemra-drive/", "unaccess"},
        {"kp_guide_no6", "can-not-find-file-upload-to-drive/", "filenotfoundjp"},
        {"kp_guide_no7", "alert-is-shown-when-trying-to-log-in-to-drive-explorer/", "anosystemjp"},
        {"kp_guide_no8", "free-space-required-for-drive-installation-and-operation/", "pccapacityjp"},
        {"kp_guide_no9", "files-in-shared-folder-are-not-shown/", "failunaccessjp"},
    }};
    std::vector<YVFAQQuestion> questions;
    // The parts of the address are joined without a separator, so kAllQuestionsPath ends in a
    // slash and a row's path starts without one.
    for (const auto& row : rows)
        questions.push_back(
            setData(row.title, std::string(kHelpSite) + kAllQuestionsPath + row.path, row.act, kStatisticsPage));
    return questions;
}
