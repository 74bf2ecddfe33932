// The privileged install step run directly, as root, with the package manager replaced by a recording
// stand-in: it installs only a package of ours whose signature matches the machine's key and whose version is
// newer than the installed one, and it installs its own copy, whatever happens to the user's file afterwards.

#include "platform/process/ProcessRunner.h"
#include "tests/foundation/TestHome.h"
#include "tests/rest/DriveTargetFixture.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <fstream>
#include <sstream>

using nlohmann::json;

namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeScript(const fs::path& path, const std::string& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

class InstallUpdateStepTest : public yvtest::DriveTargetFixture
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the install step's folder checks are a root's; run as root";
        config_ = home_.root() / "etc";
        user_ = home_.root() / "user cache";
        fs::create_directories(config_);
        fs::create_directories(user_);
        // The stand-in package manager keeps what it was asked to install.
        writeScript(config_ / "fake-dpkg", "printf '%s\\n' \"$@\" > \"" + (config_ / "dpkg-args").string() +
                                               "\"\ncp \"$2\" \"" + (config_ / "installed.deb").string() + "\"\n");
        // Reads fields like dpkg-deb, noting the modes of the copy's folder and file it was given.
        writeScript(config_ / "mode-dpkg-deb", "stat -c %a \"$(dirname \"$2\")\" \"$2\" >> \"" +
                                                   (config_ / "checked-modes").string() + "\"\nexec dpkg-deb \"$@\"\n");
        // Reads the name like dpkg-deb, after swapping the user's file for another one.
        writeScript(config_ / "swapping-dpkg-deb",
                    "echo swapped > \"" + (user_ / "pkg.deb").string() + "\"\nexec dpkg-deb \"$@\"\n");
        home_.setText("YORVI_SYNC_UPDATE_CONFIG_DIR", config_.string());
        // The machine's package database, where no version of ours is installed yet.
        for (const char* folder : {"info", "updates"})
            fs::create_directories(home_.root() / "dpkg" / folder);
        setInstalled("");
        ours_ = build("yorvi-sync", "4.0.0");
        fs::copy_file(publicKey_, config_ / "update-key.pem");
        writeConfig("/usr/bin/dpkg-deb");
    }

    void writeConfig(const std::string& dpkgDeb)
    {
        std::ofstream(config_ / "install-update.conf")
            << "# test machine\npackage=yorvi-sync\ninstall-command=" << (config_ / "fake-dpkg").string() << " -i\n"
            << "dpkg-deb=" << dpkgDeb << "\nwork-folder=" << (home_.root() / "work").string() << "\n"
            << "admin-dir=" << (home_.root() / "dpkg").string() << "\n";
    }

    // The database's record of our package: its status and version, none when empty.
    void setInstalled(const std::string& status, const std::string& version = "")
    {
        std::ofstream database(home_.root() / "dpkg/status");
        if (!status.empty())
            database << "Package: yorvi-sync\nStatus: " << status << "\nArchitecture: amd64\nVersion: " << version
                     << "\nMaintainer: Yorvi\nDescription: the installed one\n";
    }

    fs::path build(const std::string& name, const std::string& version)
    {
        const auto answer = control().post("/updates", {{"name", name}, {"version", version}});
        publicKey_ = answer["publicKey"].get<std::string>();
        return answer["package"].get<std::string>();
    }

    // Places a package and a signature in the user's folder and runs the step on them.
    int run(const fs::path& package, const fs::path& signature)
    {
        fs::copy_file(package, user_ / "pkg.deb", fs::copy_options::overwrite_existing);
        fs::copy_file(signature, user_ / "pkg.deb.sig", fs::copy_options::overwrite_existing);
        fs::remove(config_ / "dpkg-args");
        const auto result = platform::runProcess(
            {YV_INSTALL_UPDATE_PROGRAM, (user_ / "pkg.deb").string(), (user_ / "pkg.deb.sig").string()});
        return result.end == platform::ProcessResult::End::Exited ? result.exitStatus : -1;
    }

    bool installed() const { return fs::exists(config_ / "dpkg-args"); }

    yvtest::TestHome home_;
    fs::path config_, user_, ours_, publicKey_;
};

TEST_F(InstallUpdateStepTest, InstallsAVerifiedCopyOfOurPackageAndRemovesIt)
{
    writeConfig((config_ / "mode-dpkg-deb").string());
    EXPECT_EQ(run(ours_, ours_.string() + ".sig"), 0);
    // Until it is verified the copy is root's alone: a path the user handed in may name a secret of root's.
    EXPECT_TRUE(fileText(config_ / "checked-modes").starts_with("700\n600\n")) << fileText(config_ / "checked-modes");
    ASSERT_TRUE(installed());
    std::ifstream args(config_ / "dpkg-args");
    std::string flag, path;
    std::getline(args, flag);
    std::getline(args, path);
    EXPECT_EQ(flag, "-i");
    EXPECT_TRUE(path.starts_with((home_.root() / "work").string())) << path;
    EXPECT_EQ(fileText(config_ / "installed.deb"), fileText(ours_));
    // The copies are gone; the folder stays one that only root writes.
    EXPECT_TRUE(fs::is_empty(home_.root() / "work"));
    EXPECT_EQ(fs::status(home_.root() / "work").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
}

TEST_F(InstallUpdateStepTest, RefusesBadSignaturesAndForeignPackages)
{
    const auto other = build("other-app", "1.0");
    // The other package's signature does not sign ours.
    EXPECT_NE(run(ours_, other.string() + ".sig"), 0);
    EXPECT_FALSE(installed());
    // A package signed with the right key but not ours.
    EXPECT_NE(run(other, other.string() + ".sig"), 0);
    EXPECT_FALSE(installed());
    // A key that is not the machine's.
    fs::remove(config_ / "update-key.pem");
    EXPECT_NE(run(ours_, ours_.string() + ".sig"), 0);
    EXPECT_FALSE(installed());
    // Wrong argument count.
    EXPECT_EQ(platform::runProcess({YV_INSTALL_UPDATE_PROGRAM, ours_.string()}).exitStatus, 64);
}

// A signed package of an older or the same version is refused with its own status; a removed package's
// leftover configuration does not count as installed.
TEST_F(InstallUpdateStepTest, RefusesAVersionNotNewerThanTheInstalledOne)
{
    const int kNotNewer = 70;
    const auto signature = ours_.string() + ".sig";
    setInstalled("install ok installed", "4.0.0");
    EXPECT_EQ(run(ours_, signature), kNotNewer);
    setInstalled("install ok installed", "10.0");
    EXPECT_EQ(run(ours_, signature), kNotNewer);
    setInstalled("install ok half-configured", "4.0.0~rc1");
    EXPECT_EQ(run(ours_, signature), 0);
    setInstalled("deinstall ok config-files", "9.0");
    EXPECT_EQ(run(ours_, signature), 0);
    EXPECT_TRUE(installed());

    setInstalled("install ok installed", "4.0.0");
    const auto older = build("yorvi-sync", "3.9.9");
    EXPECT_EQ(run(older, older.string() + ".sig"), kNotNewer);
    EXPECT_FALSE(installed());
    const auto newer = build("yorvi-sync", "4.0.0-2");
    EXPECT_EQ(run(newer, newer.string() + ".sig"), 0);
    EXPECT_TRUE(installed());
}

TEST_F(InstallUpdateStepTest, SwappingTheUsersFileAfterTheCopyChangesNothing)
{
    writeConfig((config_ / "swapping-dpkg-deb").string());
    EXPECT_EQ(run(ours_, ours_.string() + ".sig"), 0);
    EXPECT_EQ(fileText(user_ / "pkg.deb"), "swapped\n");
    ASSERT_TRUE(installed());
    EXPECT_EQ(fileText(config_ / "installed.deb"), fileText(ours_));
}

TEST_F(InstallUpdateStepTest, RefusesAWorkFolderOthersCanReach)
{
    fs::create_directories(home_.root() / "work");
    fs::permissions(home_.root() / "work", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    EXPECT_NE(run(ours_, ours_.string() + ".sig"), 0);
    EXPECT_FALSE(installed());
}

} // namespace

namespace {

// The configuration decides what runs as root: a folder or file someone else could write is refused, and
// the variable that names it counts only for a caller who is root already.
TEST_F(InstallUpdateStepTest, RefusesAConfigurationOthersCouldHaveWritten)
{
    const auto kUntrusted = 69;
    fs::permissions(config_, fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(run(ours_, ours_.string() + ".sig"), kUntrusted);
    fs::permissions(config_, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);

    for (const char* file : {"install-update.conf", "update-key.pem"}) {
        fs::permissions(config_ / file, fs::perms::others_write, fs::perm_options::add);
        EXPECT_EQ(run(ours_, ours_.string() + ".sig"), kUntrusted) << file;
        fs::permissions(config_ / file, fs::perms::others_write, fs::perm_options::remove);
        ASSERT_EQ(::chown((config_ / file).c_str(), 1000, 1000), 0);
        EXPECT_EQ(run(ours_, ours_.string() + ".sig"), kUntrusted) << file;
        ASSERT_EQ(::chown((config_ / file).c_str(), 0, 0), 0);
    }
    EXPECT_FALSE(installed());

    // A folder reached through a parent another user owns.
    const auto parent = home_.root() / "users";
    fs::create_directories(parent);
    fs::copy(config_, parent / "etc");
    ASSERT_EQ(::chown(parent.c_str(), 1000, 1000), 0);
    home_.setText("YORVI_SYNC_UPDATE_CONFIG_DIR", (parent / "etc").string());
    EXPECT_EQ(run(ours_, ours_.string() + ".sig"), kUntrusted);
    EXPECT_FALSE(installed());

    home_.setText("YORVI_SYNC_UPDATE_CONFIG_DIR", config_.string());
    EXPECT_EQ(run(ours_, ours_.string() + ".sig"), 0);
    EXPECT_TRUE(installed());
}

TEST_F(InstallUpdateStepTest, AUserCannotNameTheConfiguration)
{
    // Started by pkexec for user 1000: the machine's own configuration holds, whose key did not sign this.
    home_.setText("PKEXEC_UID", "1000");
    EXPECT_NE(run(ours_, ours_.string() + ".sig"), 0);
    EXPECT_FALSE(installed());
    home_.setText("PKEXEC_UID", "0");
    EXPECT_EQ(run(ours_, ours_.string() + ".sig"), 0);
    EXPECT_TRUE(installed());
}

} // namespace
