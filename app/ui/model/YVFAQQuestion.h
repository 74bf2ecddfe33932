#pragma once

#include <string>
#include <vector>

// One question of the FAQ pane: its text key, its page on the help site and its click-statistics event.
struct YVFAQQuestion
{
    static constexpr const char* kHelpSite = "https://help.yorvi.com";
    static constexpr const char* kStatisticsPage = "kpqaguide";
    // The page of all questions (the sync pane's link).
    static constexpr const char* kAllQuestionsPath = "/jp/drive/drive-explorer/";

    std::string title;
    std::string url;
    std::string act;
    std::string page;

    static YVFAQQuestion setData(std::string title, std::string url, std::string act, std::string page);
    // The nine questions, in their order.
    static std::vector<YVFAQQuestion> setFAQ();
};
