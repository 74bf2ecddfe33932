// The Debian package as built: every deliverable in its place, lintian without errors, and dpkg installing it
// into a temporary root, removing and purging it there with the real maintainer scripts, a user's sync folder
// and settings untouched throughout.
#include "tests/support/TempDir.h"

#include "platform/process/ProcessRunner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kPackage = YV_PACKAGE_FILE;
const std::string kPrivateLibDir = YV_PACKAGE_PRIVATE_LIBDIR;

// Where Debian looks for each deliverable (paths inside the package, without the leading "./").
std::vector<std::string> expectedPaths()
{
    std::vector<std::string> paths = {
        "usr/bin/yorvi-sync",
        "usr/bin/yorvi-sync-headless",
        "usr/bin/yorvi-sync-helper",
        "usr/sbin/yorvi-sync-guard",
        "usr/libexec/yorvi-sync-guard-setup",
        "usr/lib/systemd/system/yorvi-sync-guard.service",
        "usr/share/polkit-1/actions/com.pemramobile.pemradrive.guard-setup.policy",
        "etc/yorvi-sync/guard.conf",
        "usr/" + kPrivateLibDir + "/libKPLogin.so.1",
        "usr/" + kPrivateLibDir + "/libVantorSDK.so.1",
        "usr/share/applications/yorvi-sync.desktop",
        "etc/xdg/autostart/yorvi-sync.desktop",
        "usr/share/icons/hicolor/scalable/apps/yorvi-sync.svg",
        "usr/share/doc/yorvi-sync/copyright",
        "usr/share/doc/yorvi-sync/changelog.Debian.gz",
    };
    std::istringstream optional(YV_PACKAGE_OPTIONAL);
    for (std::string path; std::getline(optional, path, ':');)
        if (!path.empty())
            paths.push_back(path);
    return paths;
}

const std::set<std::string> kConffiles = {"etc/yorvi-sync/guard.conf", "etc/xdg/autostart/yorvi-sync.desktop"};

struct Entry
{
    char type = '-'; // '-' file, 'd' folder, 'l' link
    std::string mode;
    std::string owner;
};

// The package's members by path, from `dpkg-deb --contents` (tar's long listing).
std::map<std::string, Entry> packageContents()
{
    const auto result = platform::runProcess({"dpkg-deb", "--contents", kPackage});
    EXPECT_TRUE(result.succeeded()) << result.describe();
    std::map<std::string, Entry> entries;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find(" ./");
        if (start == std::string::npos || line.size() < 10)
            continue;
        std::string path = line.substr(start + 3);
        if (const auto arrow = path.find(" -> "); arrow != std::string::npos)
            path.erase(arrow);
        if (!path.empty() && path.back() == '/')
            path.pop_back();
        if (path.empty())
            continue;
        std::istringstream fields(line);
        Entry entry;
        fields >> entry.mode >> entry.owner;
        entry.type = entry.mode[0];
        entries[path] = entry;
    }
    return entries;
}

std::string controlField(const std::string& field)
{
    const auto result = platform::runProcess({"dpkg-deb", "--field", kPackage, field});
    EXPECT_TRUE(result.succeeded()) << result.describe();
    return result.output;
}

// Every file and link under `root` with its content (a link's target), folders left out.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            files[relative] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            files[relative] = yvtest::readFile(it->path());
    }
    return files;
}

class DebianPackage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::error_code error;
        const auto built = fs::last_write_time(kPackage, error);
        if (error)
            GTEST_SKIP() << "no package at " << kPackage << ": cmake --build build --target package";
        if (built < fs::last_write_time(YV_PACKAGE_NEWER_THAN, error))
            GTEST_SKIP() << "the package is older than the programs: cmake --build build --target package";
    }
};

TEST_F(DebianPackage, ListsEveryDeliverableInItsPlace)
{
    const auto contents = packageContents();
    for (const auto& path : expectedPaths()) {
        const auto entry = contents.find(path);
        EXPECT_NE(entry, contents.end()) << path << " is not in the package";
    }
    if (std::string moduleDir = YV_PACKAGE_MODULE_DIR; !moduleDir.empty()) {
        bool module = false;
        for (const auto& [path, entry] : contents)
            module = module || (path.rfind(moduleDir + "/", 0) == 0 && path.ends_with(".so"));
        EXPECT_TRUE(module) << "no file-manager module under " << moduleDir;
    }
    // Programs run, everything belongs to root, the private libraries carry their version.
    for (const char* program : {"usr/bin/yorvi-sync", "usr/bin/yorvi-sync-headless", "usr/bin/yorvi-sync-helper",
                                "usr/sbin/yorvi-sync-guard", "usr/libexec/yorvi-sync-guard-setup"})
        EXPECT_EQ(contents.at(program).mode, "-rwxr-xr-x") << program;
    for (const auto& [path, entry] : contents) {
        EXPECT_EQ(entry.owner, "root/root") << path;
        if (entry.type != 'l') {
            EXPECT_EQ(entry.mode.find('w', 4), std::string::npos) << path << " is writable by others: " << entry.mode;
        }
        if (path.starts_with("usr/" + kPrivateLibDir + "/") && entry.type == 'l') {
            EXPECT_TRUE(path.ends_with(".so.1")) << path << ": only the versioned names, no development links";
        }
    }
}

TEST_F(DebianPackage, ControlFieldsComeFromTheBuild)
{
    EXPECT_EQ(controlField("Package"), "yorvi-sync\n");
    EXPECT_EQ(controlField("Architecture"), "amd64\n");
    // Depends is computed from the programs' shared libraries: the system's, never the package's own.
    const auto depends = controlField("Depends");
    for (const char* library : {"libc6", "libqt6widgets6", "libcurl4", "libsqlcipher0", "qt6-qpa-plugins"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " missing from: " << depends;
    EXPECT_EQ(depends.find("yorvi"), std::string::npos) << depends;
    const auto conffiles = platform::runProcess({"dpkg-deb", "--info", kPackage, "conffiles"});
    ASSERT_TRUE(conffiles.succeeded()) << conffiles.describe();
    for (const auto& file : kConffiles)
        EXPECT_NE(conffiles.output.find("/" + file + "\n"), std::string::npos) << file << " is not a conffile";
}

TEST_F(DebianPackage, LintianFindsNoError)
{
    platform::ProcessOptions options;
    options.timeout = std::chrono::seconds(180);
    const auto result = platform::runProcess({"lintian", "--tag-display-limit", "0", kPackage}, options);
    if (result.end == platform::ProcessResult::End::NotStarted)
        GTEST_SKIP() << "lintian is not installed (scripts/install-deps.sh installs it)";
    ASSERT_NE(result.end, platform::ProcessResult::End::TimedOut);
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        EXPECT_FALSE(line.starts_with("E: ")) << line;
}

// dpkg on a root of its own: its database there, maintainer scripts run outside a chroot with DPKG_ROOT set
// (they then touch nothing of this machine). The root has a user's home with a sync folder and settings.
class TemporaryRoot : public DebianPackage
{
protected:
    void SetUp() override
    {
        DebianPackage::SetUp();
        if (IsSkipped())
            return;
        if (::geteuid() != 0)
            GTEST_SKIP() << "dpkg installs into a temporary root only as root";
        for (const char* folder : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"})
            fs::create_directories(root_ / folder);
        yvtest::writeFile(root_ / "var/lib/dpkg/status", "");
        yvtest::writeFile(root_ / "var/lib/dpkg/available", "");
        yvtest::writeFile(root_ / "usr/share/icons/hicolor/index.theme",
                          "[Icon Theme]\nName=Hicolor\nDirectories=scalable/apps\n\n"
                          "[scalable/apps]\nSize=64\nType=Scalable\n");
        yvtest::writeFile(home_ / "Yorvi Drive/My Drive/report.txt", "the user's own words");
        yvtest::writeFile(home_ / ".config/com.yorvi.sync/config.plist", "<plist/>");
        yvtest::writeFile(home_ / ".local/share/yorvi-sync/logs/today.log", "log");
        homeBefore_ = snapshot(home_);
        // dpkg looks for its helpers (ldconfig, start-stop-daemon) on PATH.
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (path + ":/usr/sbin:/sbin:/usr/bin:/bin").c_str(), 1);
    }

    platform::ProcessResult dpkg(const std::string& action, const std::string& argument)
    {
        platform::ProcessOptions options;
        options.timeout = std::chrono::seconds(60);
        return platform::runProcess({"dpkg", "--root=" + root_.path().string(), "--force-script-chrootless",
                                     "--force-depends", "--log=/dev/null", action, argument},
                                    options);
    }

    bool present(const std::string& path) const { return fs::exists(fs::symlink_status(root_ / path)); }

    yvtest::TempDir root_{"yvpackage"};
    fs::path home_ = root_ / "home/alice";
    std::map<std::string, std::string> homeBefore_;
};

TEST_F(TemporaryRoot, InstallRemoveAndPurgeLeaveTheUsersFilesAlone)
{
    const auto contents = packageContents();
    const bool systemctl = platform::runProcess({"systemctl", "--version"}).succeeded();
    const std::string guardLink = "etc/systemd/system/multi-user.target.wants/yorvi-sync-guard.service";

    const auto install = dpkg("--install", kPackage);
    ASSERT_TRUE(install.succeeded()) << install.describe() << "\n" << install.output;
    for (const auto& [path, entry] : contents)
        EXPECT_TRUE(present(path)) << path << " not installed";
    EXPECT_TRUE(present("var/lib/yorvi-sync/install-marker"));
    EXPECT_TRUE(fs::exists(root_ / "usr/share/icons/hicolor/icon-theme.cache")) << "icon cache not refreshed";
    if (systemctl) {
        EXPECT_TRUE(present(guardLink)) << "the guard's unit is not enabled";
    }
    // The programs find the package's libraries where they were unpacked.
    const auto headless = platform::runProcess({(root_ / "usr/bin/yorvi-sync-headless").string(), "--help"});
    EXPECT_EQ(headless.end, platform::ProcessResult::End::Exited) << headless.describe();
    EXPECT_NE(headless.output.find("usage:"), std::string::npos) << headless.output;
    EXPECT_EQ(snapshot(home_), homeBefore_);

    const auto remove = dpkg("--remove", "yorvi-sync");
    ASSERT_TRUE(remove.succeeded()) << remove.describe() << "\n" << remove.output;
    for (const auto& [path, entry] : contents)
        if (entry.type != 'd') {
            EXPECT_EQ(present(path), kConffiles.contains(path)) << path;
        }
    EXPECT_FALSE(present(guardLink)) << "the guard's unit is still enabled";
    EXPECT_EQ(snapshot(home_), homeBefore_);

    const auto purge = dpkg("--purge", "yorvi-sync");
    ASSERT_TRUE(purge.succeeded()) << purge.describe() << "\n" << purge.output;
    for (const auto& file : kConffiles)
        EXPECT_FALSE(present(file)) << file;
    EXPECT_FALSE(present("var/lib/yorvi-sync"));
    EXPECT_FALSE(present("etc/yorvi-sync"));
    EXPECT_EQ(snapshot(home_), homeBefore_);
}

} // namespace
