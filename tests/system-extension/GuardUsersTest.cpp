// One guard for every user of the machine: each user's application registers its own sync root, and no
// user changes another's registration. Runs as root on loop-mounted images (skipped elsewhere).
#include "GuardTestSupport.h"

#include <sys/stat.h>

using namespace yvtest;
using namespace std::chrono_literals;

namespace {

// Two users' sync roots on the guard's image, a second image for a root that moves, and a placeholder
// outside every root.
class GuardUsersFixture : public GuardFixture
{
protected:
    void SetUp() override
    {
        GuardFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::filesystem::create_directories(folder_.path() / "second");
        second_ = std::make_unique<LoopMount>(folder_.path() / "second", 32);
        if (!second_->mounted())
            GTEST_SKIP() << second_->why();
        rootB_ = mount_->path() / "rootB";
        movedRootB_ = second_->path() / "rootB";
        for (const auto& [root, user] : {std::pair{rootB_, kOtherUid}, {movedRootB_, kOtherUid}}) {
            std::filesystem::create_directories(root);
            ASSERT_EQ(::chown(root.c_str(), user, user), 0) << root;
            std::filesystem::permissions(root, std::filesystem::perms(0755));
        }
        std::filesystem::permissions(second_->path(), std::filesystem::perms(0755));
        placeholderA_ = makeFile("a.txt", "1", true);
        placeholderB_ = placeholderIn(rootB_, "b.txt");
        movedB_ = placeholderIn(movedRootB_, "b2.txt");
        std::filesystem::create_directories(mount_->path() / "outside");
        outside_ = placeholderIn(mount_->path() / "outside", "loose.txt");
    }

    void TearDown() override
    {
        stopDaemon();
        second_.reset();
        GuardFixture::TearDown();
    }

    static std::filesystem::path placeholderIn(const std::filesystem::path& folder, const std::string& name)
    {
        const auto path = folder / name;
        writeFile(path, "content of " + name);
        std::filesystem::permissions(path, std::filesystem::perms(0644));
        ::setxattr(path.c_str(), kPlaceholderAttribute, "1", 1, 0);
        return path;
    }

    // Registers (or, with an empty root, logs out) a user through the application's connector, and waits
    // for the guard's line.
    void registerUser(uid_t user, const std::filesystem::path& root)
    {
        const auto before = logCount("did set rootPath: (" + root.string() + ") of user " + std::to_string(user));
        ASSERT_EQ(sendSyncInfo(allowedApp_, root.empty() ? R"({"loginStatus":0})" : loginMessage(root.string()), user),
                  "sent");
        ASSERT_TRUE(waitFor([&] {
            return logCount("did set rootPath: (" + root.string() + ") of user " + std::to_string(user)) > before;
        })) << logText();
    }

    // How a program that is not the application fares with each file, as the owner of A's root.
    void expectGuarded(const std::string& phase)
    {
        SCOPED_TRACE(phase);
        EXPECT_EQ(probe(otherProbe_, {"open", placeholderA_.string()}, kAppUid), "EPERM");
        EXPECT_EQ(probe(otherProbe_, {"open", outside_.string()}, kAppUid), "ok");
        // Each user's application reads its own placeholders, and only those.
        EXPECT_EQ(probe(allowedProbe_, {"open", placeholderA_.string()}, kAppUid), "ok");
        EXPECT_EQ(probe(allowedProbe_, {"open", placeholderA_.string()}, kOtherUid), "EPERM");
    }

    std::unique_ptr<LoopMount> second_;
    std::filesystem::path rootB_;
    std::filesystem::path movedRootB_;
    std::filesystem::path placeholderA_;
    std::filesystem::path placeholderB_;
    std::filesystem::path movedB_;
    std::filesystem::path outside_;
};

// A's placeholders stay guarded while B logs in, changes roots to another file system, logs out and
// tries to name A's root; B's are guarded from B's login on, and stay so after B's logout.
TEST_F(GuardUsersFixture, EachUsersPlaceholdersStayGuardedWhateverTheOtherDoes)
{
    registerUser(kAppUid, syncRoot_);
    expectGuarded("A alone");
    // Outside every root, even root opens a placeholder.
    EXPECT_EQ(probe(otherProbe_, {"open", outside_.string()}), "ok");

    registerUser(kOtherUid, rootB_);
    expectGuarded("B logged in");
    EXPECT_EQ(probe(otherProbe_, {"open", placeholderB_.string()}, kOtherUid), "EPERM");
    EXPECT_EQ(probe(allowedProbe_, {"open", placeholderB_.string()}, kOtherUid), "ok");

    registerUser(kOtherUid, movedRootB_);
    expectGuarded("B moved its root to another file system");
    EXPECT_EQ(probe(otherProbe_, {"open", movedB_.string()}, kOtherUid), "EPERM");
    EXPECT_TRUE(logHas("marked filesystem of " + movedRootB_.string())) << logText();
    EXPECT_FALSE(logHas("unmarked filesystem of " + syncRoot_.string())) << logText();

    registerUser(kOtherUid, {});
    expectGuarded("B logged out");
    EXPECT_EQ(probe(otherProbe_, {"open", movedB_.string()}, kOtherUid), "EPERM");

    // B cannot take A's root, nor end A's registration.
    const auto ignored = logCount("path not owned by the peer (uid 65533)");
    sendSyncInfo(allowedApp_, loginMessage(syncRoot_.string()), kOtherUid);
    ASSERT_TRUE(waitFor([&] { return logCount("path not owned by the peer (uid 65533)") > ignored; })) << logText();
    expectGuarded("B named A's root");
    EXPECT_EQ(logCount("did set rootPath: (" + syncRoot_.string() + ")"), 1u);

    // A logs out: A's placeholders stay guarded, B's moved root too.
    registerUser(kAppUid, {});
    expectGuarded("A logged out");
    EXPECT_EQ(probe(otherProbe_, {"open", movedB_.string()}, kOtherUid), "EPERM");
}

} // namespace
