#pragma once

// A real sync root built from the local drive service with the real database (the decider's local-job
// fixture), whose nodes are handed to a fresh executor as the task manager does. Cases compare the
// node lines, the badges, the rows and the failed items, and the files on disk.

#include "tests/synctree/determine/LocalJobFixture.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVFailItemInfo.h"
#include "app/engine/YVDispatchSyncAction.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "tests/support/BackgroundWork.h"
#include "tests/synctree/TreeTestSupport.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace filetasktest {

using localjobtest::kDrive;
using localjobtest::kSyncedSecond;
namespace fs = std::filesystem;

class FileTask : public localjobtest::LocalJob
{
protected:
    void TearDown() override
    {
        // A finished download tells the launch helper and the badges 200 ms later, from a timer; that work
        // reads HOME, which the test home puts back when it goes.
        EXPECT_TRUE(yvtest::settleBackgroundWork(std::chrono::milliseconds(300)));
        YVCoreSyncController::sharedInstance().setAdminFilterFetch(nullptr);
        LocalJob::TearDown();
    }

    std::shared_ptr<YVMergeFile> fileAt(const std::string& relative)
    {
        return std::dynamic_pointer_cast<YVMergeFile>(nodeAt(relative));
    }

    // Runs the node's file task as the task manager does: a fresh executor, then the main queue.
    void runTask(const std::shared_ptr<YVMergeBase>& node)
    {
        YVDispatchSyncAction action;
        action.syncFileTask(std::dynamic_pointer_cast<YVMergeFile>(node));
        mainQueue_.runPending();
    }

    // The failed items as "localPath-from-the-root job code"; a cleared item stays as the hidden retry
    // marker (100), listed only when asked.
    std::vector<std::string> failures(bool withHidden = false) const
    {
        std::vector<std::string> lines;
        for (const auto& item : facade_->getFailItems().value_or(std::vector<YVFailItemInfo>())) {
            if (item.errCode == kYVSyncFailCodeRetryMarker && !withHidden)
                continue;
            std::string path = item.localPath();
            if (path.starts_with(root_.string()))
                path = path.substr(root_.string().size());
            lines.push_back(path + " " + std::to_string(item.syncNo) + " " + std::to_string(item.errCode));
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    std::string readLocal(const std::string& relative) const
    {
        std::ifstream in(full(relative), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A share record whose member share has the ownership ("R" read-only, "W" writable).
    static std::shared_ptr<const YVFileSharedProperty> memberShare(const std::string& ownership)
    {
        const nlohmann::json member = {{"ownership", ownership}};
        return std::make_shared<const YVFileSharedProperty>(
            YVFileSharedProperty::initWithMemberShare(&member, nullptr));
    }

    static void setJob(const std::shared_ptr<YVMergeBase>& node, YVSyncJob job)
    {
        node->setSyncInfo(static_cast<std::int64_t>(job), static_cast<std::int32_t>(YVSyncState::Schedule));
    }
};

} // namespace filetasktest
