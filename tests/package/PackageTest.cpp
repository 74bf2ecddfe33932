// The Debian package as built: every deliverable in its place, lintian without errors or warnings, every
// program and module loading from an unpacked copy with no build tree, and dpkg installing it into a temporary
// root, reinstalling, removing and purging it there with the real maintainer scripts: a user's sync folder and
// settings untouched throughout, an administrator's choices kept, nothing written through a planted link.
#include "tests/support/TempDir.h"

#include "platform/process/ProcessRunner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kPackage = YV_PACKAGE_FILE;
const std::string kPrivateLibDir = YV_PACKAGE_PRIVATE_LIBDIR;
const std::string kModuleDir = YV_PACKAGE_MODULE_DIR;
const std::string kGuardUnit = "yorvi-sync-guard.service";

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
        "usr/share/applications/yorvi-sync.desktop",
        "etc/xdg/autostart/yorvi-sync.desktop",
        "usr/share/icons/hicolor/scalable/apps/yorvi-sync.svg",
        "usr/share/doc/yorvi-sync/copyright",
        "usr/share/doc/yorvi-sync/changelog.Debian.gz",
        "usr/share/metainfo/com.yorvi.sync.metainfo.xml",
    };
    // A manual page per program.
    for (const char* page : {"man1/yorvi-sync.1.gz", "man1/yorvi-sync-headless.1.gz", "man1/yorvi-sync-helper.1.gz",
                             "man1/yorvi-sync-open.1.gz", "man8/yorvi-sync-guard.8.gz",
                             "man8/yorvi-sync-guard-setup.8.gz", "man8/yorvi-sync-install-update.8.gz"})
        paths.push_back(std::string("usr/share/man/") + page);
    for (const char* size : {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"})
        paths.push_back(std::string("usr/share/icons/hicolor/") + size + "/apps/yorvi-sync.png");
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

// Every file and link under `root` with its content (a link's target), folders left out. Paths are made
// relative by their text: fs::relative would follow a link, and a link of the package's (the guard's unit,
// enabled) names the same path on this machine, where the package may be installed too.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = it->path().lexically_relative(root).string();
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
    if (!kModuleDir.empty()) {
        bool module = false;
        for (const auto& [path, entry] : contents)
            module = module || (path.rfind(kModuleDir + "/", 0) == 0 && path.ends_with(".so"));
        EXPECT_TRUE(module) << "no file-manager module under " << kModuleDir;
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

// As Debian's archive checks a package, pedantic tags included: no error, no warning.
TEST_F(DebianPackage, LintianFindsNoErrorAndNoWarning)
{
    platform::ProcessOptions options;
    options.timeout = std::chrono::seconds(300);
    const auto result =
        platform::runProcess({"lintian", "-EvIL", "+pedantic", "--tag-display-limit", "0", kPackage}, options);
    if (result.end == platform::ProcessResult::End::NotStarted)
        GTEST_SKIP() << "lintian is not installed (scripts/install-deps.sh installs it)";
    ASSERT_NE(result.end, platform::ProcessResult::End::TimedOut);
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
}

// An override hides a finding: each one says why, on the comment lines right above it.
TEST_F(DebianPackage, EveryLintianOverrideGivesItsReason)
{
    std::istringstream lines(yvtest::readFile(YV_PACKAGE_LINTIAN_OVERRIDES));
    bool reason = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#"))
            reason = reason || line.size() > 2;
        else if (!line.empty()) {
            EXPECT_TRUE(reason) << "an override without its reason: " << line;
            reason = false;
        }
    }
}

TEST_F(DebianPackage, ComesWithItsDebugSymbols)
{
    std::error_code error;
    ASSERT_TRUE(fs::exists(YV_PACKAGE_DEBUG_FILE, error)) << YV_PACKAGE_DEBUG_FILE;
    const auto field = [](const char* name) {
        return platform::runProcess({"dpkg-deb", "--field", YV_PACKAGE_DEBUG_FILE, name}).output;
    };
    EXPECT_EQ(field("Package"), "yorvi-sync-dbgsym\n");
    EXPECT_EQ(field("Version"), controlField("Version"));
    const auto contents = platform::runProcess({"dpkg-deb", "--contents", YV_PACKAGE_DEBUG_FILE});
    EXPECT_NE(contents.output.find("./usr/lib/debug/.build-id/"), std::string::npos) << contents.output;
}

// The package as it lands on a machine that never saw this build: its ELF files unpacked far from the build
// tree, their RUNPATHs relative to themselves, every library they need found.
class UnpackedPackage : public DebianPackage
{
protected:
    void SetUp() override
    {
        DebianPackage::SetUp();
        if (IsSkipped())
            return;
        const auto unpacked = platform::runProcess({"dpkg-deb", "--extract", kPackage, tree_.path().string()});
        ASSERT_TRUE(unpacked.succeeded()) << unpacked.describe();
    }

    std::vector<fs::path> elfFiles() const
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(tree_.path())) {
            if (!entry.is_regular_file() || entry.is_symlink())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            char magic[4] = {};
            if (in.read(magic, sizeof magic) && std::string(magic, 4) == "\x7f"
                                                                         "ELF")
                files.push_back(entry.path());
        }
        return files;
    }

    yvtest::TempDir tree_{"yvunpacked"};
};

TEST_F(UnpackedPackage, EveryProgramAndLibraryFindsItsLibraries)
{
    ASSERT_FALSE(tree_.path().string().starts_with(YV_PACKAGE_BUILD_DIR));
    const auto files = elfFiles();
    EXPECT_GE(files.size(), 10u);
    for (const auto& file : files) {
        const auto dynamic = platform::runProcess({"readelf", "--dynamic", file.string()});
        ASSERT_TRUE(dynamic.succeeded()) << file << ": " << dynamic.describe();
        std::istringstream lines(dynamic.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("(RUNPATH)") == std::string::npos && line.find("(RPATH)") == std::string::npos)
                continue;
            EXPECT_NE(line.find("(RUNPATH)"), std::string::npos) << file << ": RPATH outranks LD_LIBRARY_PATH";
            EXPECT_NE(line.find("[$ORIGIN"), std::string::npos) << file << ": " << line;
            EXPECT_EQ(line.find(YV_PACKAGE_BUILD_DIR), std::string::npos) << file << ": " << line;
        }
        const auto libraries = platform::runProcess({"ldd", file.string()});
        EXPECT_TRUE(libraries.succeeded()) << file << ": " << libraries.describe();
        EXPECT_EQ(libraries.output.find("not found"), std::string::npos) << file << ":\n" << libraries.output;
        EXPECT_EQ(libraries.output.find(YV_PACKAGE_BUILD_DIR), std::string::npos) << file << ":\n" << libraries.output;
    }
}

// What software centres and the desktop read of the package is valid as they read it.
TEST_F(UnpackedPackage, MetainfoAndDesktopEntriesValidate)
{
    const auto metainfo = platform::runProcess(
        {"appstreamcli", "validate", "--no-net", (tree_ / "usr/share/metainfo/com.yorvi.sync.metainfo.xml").string()});
    if (metainfo.end == platform::ProcessResult::End::NotStarted)
        GTEST_SKIP() << "appstreamcli is not installed (scripts/install-deps.sh installs it)";
    EXPECT_TRUE(metainfo.succeeded()) << metainfo.describe() << "\n" << metainfo.output;
    for (const char* entry : {"usr/share/applications/yorvi-sync.desktop", "etc/xdg/autostart/yorvi-sync.desktop"}) {
        const auto valid = platform::runProcess({"desktop-file-validate", (tree_ / entry).string()});
        EXPECT_TRUE(valid.succeeded() && valid.output.empty()) << entry << ": " << valid.describe() << "\n"
                                                               << valid.output;
    }
}

// The file manager loads the module with dlopen from its extension folder: a fresh process does the same,
// binding every symbol at once, and finds the module's entry points.
TEST_F(UnpackedPackage, TheFileManagerModuleLoadsFromItsFolder)
{
    if (kModuleDir.empty())
        GTEST_SKIP() << "the GNOME Files module is not part of this build";
    const auto module = tree_ / (kModuleDir + "/libyorvi-sync-nautilus.so");
    ASSERT_TRUE(fs::exists(module)) << module;
    const auto loaded = platform::runProcess(
        {"python3", "-c",
         "import ctypes, os, sys\n"
         "module = ctypes.CDLL(sys.argv[1], mode=os.RTLD_NOW)\n"
         "for name in ('nautilus_module_initialize', 'nautilus_module_shutdown', 'nautilus_module_list_types'):\n"
         "    getattr(module, name)\n"
         "print('loaded')\n",
         module.string()});
    EXPECT_TRUE(loaded.succeeded()) << loaded.describe();
    EXPECT_EQ(loaded.output, "loaded\n");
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

    // What the maintainer scripts wrote: every file and link of the root that is not the package's, the
    // fixture's or dpkg's own database.
    std::set<std::string> writtenByScripts(const std::map<std::string, Entry>& contents) const
    {
        std::set<std::string> written;
        for (auto it = fs::recursive_directory_iterator(root_.path()); it != fs::recursive_directory_iterator(); ++it) {
            // By its text, as in snapshot: never a path of this machine that a link in the root names.
            const auto path = it->path().lexically_relative(root_.path()).string();
            if (path == "home" || path == "var/lib/dpkg" || path == "usr/share/icons/hicolor/index.theme") {
                if (it->is_directory() && !it->is_symlink())
                    it.disable_recursion_pending();
                continue;
            }
            if ((it->is_symlink() || !it->is_directory()) && !contents.contains(path))
                written.insert(path);
        }
        return written;
    }

    bool guardEnabled() const { return present("etc/systemd/system/multi-user.target.wants/" + kGuardUnit); }

    yvtest::TempDir root_{"yvpackage"};
    fs::path home_ = root_ / "home/alice";
    std::map<std::string, std::string> homeBefore_;
};

TEST_F(TemporaryRoot, InstallRemoveAndPurgeLeaveTheUsersFilesAlone)
{
    const auto contents = packageContents();

    const auto install = dpkg("--install", kPackage);
    ASSERT_TRUE(install.succeeded()) << install.describe() << "\n" << install.output;
    for (const auto& [path, entry] : contents)
        EXPECT_TRUE(present(path)) << path << " not installed";
    EXPECT_TRUE(guardEnabled()) << "the guard's unit is not enabled";
    // The state folder is root's alone; the marker is readable by every user's application.
    struct stat state
    {
    };
    ASSERT_EQ(::lstat((root_ / "var/lib/yorvi-sync").c_str(), &state), 0);
    EXPECT_TRUE(S_ISDIR(state.st_mode));
    EXPECT_EQ(state.st_uid, 0u);
    EXPECT_EQ(state.st_mode & 07777, 0755u);
    EXPECT_EQ(fs::status(root_ / "var/lib/yorvi-sync/install-marker").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(yvtest::readFile(root_ / "var/lib/yorvi-sync/install-marker").starts_with("installed "));
    // The programs find the package's libraries where they were unpacked.
    const auto headless = platform::runProcess({(root_ / "usr/bin/yorvi-sync-headless").string(), "--help"});
    EXPECT_EQ(headless.end, platform::ProcessResult::End::Exited) << headless.describe();
    EXPECT_NE(headless.output.find("usage:"), std::string::npos) << headless.output;
    EXPECT_EQ(snapshot(home_), homeBefore_);

    // Removed: only the configuration files stay, and the autostart entry among them starts nothing.
    const auto remove = dpkg("--remove", "yorvi-sync");
    ASSERT_TRUE(remove.succeeded()) << remove.describe() << "\n" << remove.output;
    for (const auto& [path, entry] : contents)
        if (entry.type != 'd') {
            EXPECT_EQ(present(path), kConffiles.contains(path)) << path;
        }
    const auto autostart = yvtest::readFile(root_ / "etc/xdg/autostart/yorvi-sync.desktop");
    EXPECT_NE(autostart.find("\nTryExec=yorvi-sync\n"), std::string::npos) << autostart;
    EXPECT_FALSE(present("usr/bin/yorvi-sync"));
    EXPECT_EQ(snapshot(home_), homeBefore_);

    // Purged: nothing of the package under /etc or /var.
    const auto purge = dpkg("--purge", "yorvi-sync");
    ASSERT_TRUE(purge.succeeded()) << purge.describe() << "\n" << purge.output;
    for (const auto& path : writtenByScripts(contents))
        EXPECT_FALSE(path.starts_with("etc/") || path.starts_with("var/")) << path << " is left after purge";
    for (const char* folder : {"var/lib/yorvi-sync", "etc/yorvi-sync", "etc/xdg/autostart/yorvi-sync.desktop"})
        EXPECT_FALSE(present(folder)) << folder;
    EXPECT_EQ(snapshot(home_), homeBefore_);
}

// An administrator who disabled the guard keeps it disabled through every later install.
TEST_F(TemporaryRoot, ADisabledGuardStaysDisabled)
{
    if (!platform::runProcess({"systemctl", "--version"}).succeeded())
        GTEST_SKIP() << "no systemctl to disable the unit with";
    ASSERT_TRUE(dpkg("--install", kPackage).succeeded());
    ASSERT_TRUE(guardEnabled());
    const auto disable = platform::runProcess({"systemctl", "--root=" + root_.path().string(), "disable", kGuardUnit});
    ASSERT_TRUE(disable.succeeded()) << disable.describe();
    ASSERT_FALSE(guardEnabled());
    for (int run = 0; run < 2; ++run) {
        const auto again = dpkg("--install", kPackage);
        ASSERT_TRUE(again.succeeded()) << again.describe() << "\n" << again.output;
        EXPECT_FALSE(guardEnabled()) << "install " << run + 2 << " enabled the guard again";
    }
    // A removal and a fresh install after purge enable it again, as for a new machine.
    ASSERT_TRUE(dpkg("--purge", "yorvi-sync").succeeded());
    ASSERT_TRUE(dpkg("--install", kPackage).succeeded());
    EXPECT_TRUE(guardEnabled());
}

// A link planted in place of anything the scripts write (an older package left the state folder writable by
// everyone) is replaced or removed, never written through: its target keeps its content and its mode.
TEST_F(TemporaryRoot, TheScriptsNeverWriteThroughAPlantedLink)
{
    const auto contents = packageContents();
    ASSERT_TRUE(dpkg("--install", kPackage).succeeded());
    const auto written = writtenByScripts(contents);
    ASSERT_TRUE(written.contains("var/lib/yorvi-sync/install-marker"));

    const yvtest::TempDir outside("yvvictims");
    std::map<fs::path, fs::path> victims;
    const auto plant = [&](const std::string& path) {
        const auto victim = outside / std::to_string(victims.size());
        yvtest::writeFile(victim, "root's own secret");
        fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
        fs::remove_all(root_ / path);
        fs::create_directories((root_ / path).parent_path());
        fs::create_symlink(victim, root_ / path);
        victims[root_ / path] = victim;
    };
    const auto untouched = [&](const std::string& when) {
        for (const auto& [link, victim] : victims) {
            EXPECT_EQ(yvtest::readFile(victim), "root's own secret") << link << " written through " << when;
            EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
                << link << " re-moded through " << when;
        }
    };
    for (const auto& path : written)
        if (!fs::is_symlink(root_ / path))
            plant(path);
    for (int run = 0; run < 2; ++run) {
        const auto again = dpkg("--install", kPackage);
        ASSERT_TRUE(again.succeeded()) << again.describe() << "\n" << again.output;
        untouched("install " + std::to_string(run + 2));
    }
    EXPECT_FALSE(fs::is_symlink(root_ / "var/lib/yorvi-sync/install-marker"));

    // The state folder itself a link to a folder of root's.
    const auto folder = outside / "folder";
    fs::create_directories(folder);
    fs::remove_all(root_ / "var/lib/yorvi-sync");
    fs::create_symlink(folder, root_ / "var/lib/yorvi-sync");
    for (int run = 0; run < 2; ++run)
        ASSERT_TRUE(dpkg("--install", kPackage).succeeded());
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_FALSE(fs::is_symlink(root_ / "var/lib/yorvi-sync"));
    EXPECT_TRUE(fs::is_directory(root_ / "var/lib/yorvi-sync"));

    // Purge removes links, never what they point to.
    for (const auto& path : {"var/lib/yorvi-sync", "var/cache/yorvi-sync-update", "var/log/yorvi-sync-guard"})
        plant(path);
    ASSERT_TRUE(dpkg("--purge", "yorvi-sync").succeeded());
    untouched("purge");
    EXPECT_TRUE(fs::is_directory(folder));
}

} // namespace
