#pragma once

// The result of one notice request: every notice of the answer, in the server's order, and the one update
// notice that applies to the running version.

#include "app/rest/YVNoticeModel.h"

#include <optional>
#include <vector>

struct YVNoticeInfo
{
    std::vector<YVNoticeModel> noticeList;
    std::optional<YVNoticeModel> firstUpdateNotice;
};
