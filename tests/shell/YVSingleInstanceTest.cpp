#include "app/shell/YVSingleInstance.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

// The channel folder follows XDG_RUNTIME_DIR; each test gets its own and puts the old one back.
class RuntimeDirScope
{
public:
    explicit RuntimeDirScope(const std::string& folder)
    {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            old_ = old;
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
    ~RuntimeDirScope()
    {
        if (old_)
            ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

private:
    std::optional<std::string> old_;
};

} // namespace

TEST(YVSingleInstanceTest, OnlyTheFirstClaimHoldsUntilItEnds)
{
    yvtest::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    RuntimeDirScope runtime(dir.path().string());

    auto first = YVSingleInstance::claim();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(std::filesystem::exists(dir / "yorvi" / YVSingleInstance::kLockFileName));
    // A later start, while the first holds the lock, is no first process.
    EXPECT_FALSE(YVSingleInstance::claim().has_value());

    first->reset();
    auto next = YVSingleInstance::claim();
    EXPECT_TRUE(next.has_value());
}

TEST(YVSingleInstanceTest, ALinkInPlaceOfTheLockFileIsNotFollowed)
{
    yvtest::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    RuntimeDirScope runtime(dir.path().string());
    std::filesystem::create_directory(dir / "yorvi");
    std::filesystem::permissions(dir / "yorvi", std::filesystem::perms::owner_all);
    std::filesystem::create_symlink(dir / "elsewhere", dir / "yorvi" / YVSingleInstance::kLockFileName);

    // Nothing can be decided: the process runs on as the first one, and nothing is made where the link points.
    auto claim = YVSingleInstance::claim();
    EXPECT_TRUE(claim.has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}
