#pragma once

// The signed-in user's real sync database in a fresh home, with failed items written as the engine writes
// them: for the failed-items window's model and view tests. Link yv_database.

#include "app/database/YVDBManager.h"
#include "app/database/YVDBMgr.h"
#include "app/database/YVFailItemInfo.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "platform/time/Clock.h"
#include "tests/foundation/TestHome.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace yvuitest {

class FailedItemsDatabase
{
public:
    explicit FailedItemsDatabase(bool isolateSessionBus = true) : home_(isolateSessionBus)
    {
        YVUserDefaults::setObject("LastUsername", "ann");
        YVPreferences::setUserIDNum("1001");
        manager_ = std::make_unique<YVSyncDataBaseMgr>(clock_);
        YVSyncDataBaseMgr::setShared(manager_.get());
        EXPECT_TRUE(manager_->setupDatabaseWithUser("ann", "1001"));
        facade_ = manager_->getDBMgr();
    }
    ~FailedItemsDatabase()
    {
        YVSyncDataBaseMgr::setShared(nullptr);
        manager_.reset();
        YVDBManager::shareManager().closeDB();
    }

    void addFailed(const std::string& path, YVSyncFailCode code, int job, double time)
    {
        YVFailItemInfo item;
        item.setLocalPath(path);
        item.errCode = code;
        item.syncNo = job;
        item.lastTime = time;
        ASSERT_TRUE(facade_->addFailItem(item));
    }
    // A row with every field as the engine fills it.
    void add(const YVFailItemInfo& item) { ASSERT_TRUE(facade_->addFailItem(item)); }
    std::vector<YVFailItemInfo> allFailed() const
    {
        return facade_->getFailItems().value_or(std::vector<YVFailItemInfo>{});
    }
    std::string home() const { return home_.home().string(); }

private:
    yvtest::TestHome home_;
    platform::ManualClock clock_;
    std::unique_ptr<YVSyncDataBaseMgr> manager_;
    std::shared_ptr<YVDBMgr> facade_;
};

} // namespace yvuitest
