// yorvi-sync-install-update PACKAGE SIGNATURE: the privileged step of an update, started as root by the
// privileged runner. The user's cache is the user's to change, so the step trusts nothing it finds there:
// it copies both files into a fresh folder that only root can write, checks the copy's signature with the
// machine's update key ("/etc/yorvi-sync/update-key.pem", else the built-in release key), checks that the
// package is ours and newer than the installed one, installs the copy with apt-get (which brings in what the
// new version depends on) and removes it. Every program runs from an argument vector; no shell is involved.
//
// The machine configuration folder (default "/etc/yorvi-sync") may hold "install-update.conf" with lines
// "package=NAME", "install-command=PROGRAM ARG...", "dpkg-deb=PROGRAM", "admin-dir=PATH" (the package
// database the installed version is read from), "work-folder=PATH". The variable
// YORVI_SYNC_UPDATE_CONFIG_DIR names another folder (the tests' machine). That configuration decides what
// runs as root and which key is trusted, so a user must not be able to steer it: the variable is ignored
// when a privileged runner started the step for another user (PKEXEC_UID, SUDO_UID), and any folder is
// read only when it, its parents and its files are root's and writable by nobody else (a sticky parent
// such as /tmp aside). A configuration that fails the check refuses the installation.
//
// Exit status: 0 installed; anything else refused or failed.

#include "app/update/YVUpdateSignature.h"
#include "platform/process/ProcessRunner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum Exit : int {
    kInstalled = 0,
    kUsage = 64,
    kCopyFailed = 65,
    kSignatureRefused = 66,
    kForeignPackage = 67,
    kInstallFailed = 68,
    kUntrustedConfig = 69,
    kNotNewer = 70,
};

struct StepConfig
{
    fs::path folder = "/etc/yorvi-sync";
    std::string package = "yorvi-sync";
    // The administrator's changed configuration files are kept; nothing waits for an answer.
    std::vector<std::string> installCommand{"/usr/bin/apt-get",
                                            "install",
                                            "--yes",
                                            "--quiet",
                                            "-o",
                                            "Dpkg::Options::=--force-confdef",
                                            "-o",
                                            "Dpkg::Options::=--force-confold"};
    std::string dpkgDeb = "/usr/bin/dpkg-deb";
    // Empty: the package database dpkg-query knows.
    fs::path adminDir;
    fs::path workFolder = "/var/cache/yorvi-sync-update";
};

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

// Started by a privileged runner on behalf of a user other than root.
bool startedForAUser()
{
    for (const char* name : {"PKEXEC_UID", "SUDO_UID"})
        if (const char* uid = std::getenv(name); uid && *uid && std::string(uid) != "0")
            return true;
    return false;
}

// Only root may have written it: owned by root and writable by nobody else, unless it is a folder with the
// sticky bit (nobody else can then replace what root put in it).
bool rootControlled(const struct stat& status)
{
    if (status.st_uid != 0)
        return false;
    const bool othersWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return !othersWrite || (S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0);
}

// The folder and every folder above it are root's (symbolic links resolved first).
bool trustedFolder(const fs::path& folder)
{
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    if (error)
        return false;
    for (fs::path at = real;; at = at.parent_path()) {
        struct stat status
        {
        };
        if (::lstat(at.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || !rootControlled(status))
            return false;
        // In the folder itself others could add a file that is missing: no sticky exception there.
        if (at == real && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return false;
        if (at == at.root_path())
            return true;
    }
}

// A file in a trusted folder: missing (nothing to read), trusted, or not.
enum class FileTrust { Missing, Trusted, Untrusted };
FileTrust fileTrust(const fs::path& file)
{
    struct stat status
    {
    };
    if (::lstat(file.c_str(), &status) != 0)
        return errno == ENOENT ? FileTrust::Missing : FileTrust::Untrusted;
    const bool ownedPlain =
        S_ISREG(status.st_mode) && status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    return ownedPlain ? FileTrust::Trusted : FileTrust::Untrusted;
}

std::optional<StepConfig> readConfig(std::string& refused)
{
    StepConfig config;
    if (const char* folder = std::getenv("YORVI_SYNC_UPDATE_CONFIG_DIR"); folder && *folder) {
        if (startedForAUser())
            std::fprintf(stderr, "yorvi-sync-install-update: YORVI_SYNC_UPDATE_CONFIG_DIR ignored for a user\n");
        else
            config.folder = folder;
    }
    std::error_code error;
    if (!fs::exists(config.folder, error))
        return config;
    if (!trustedFolder(config.folder)) {
        refused = "the configuration folder is not root's alone: " + config.folder.string();
        return std::nullopt;
    }
    for (const char* name : {"install-update.conf", "update-key.pem"}) {
        if (fileTrust(config.folder / name) == FileTrust::Untrusted) {
            refused = "the configuration file is not root's alone: " + (config.folder / name).string();
            return std::nullopt;
        }
    }
    std::ifstream in(config.folder / "install-update.conf");
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "package")
            config.package = value;
        else if (key == "install-command" && !words(value).empty())
            config.installCommand = words(value);
        else if (key == "dpkg-deb")
            config.dpkgDeb = value;
        else if (key == "admin-dir")
            config.adminDir = value;
        else if (key == "work-folder")
            config.workFolder = value;
    }
    return config;
}

// A folder of ours: made 0755 when missing, refused when it is a link, belongs to someone else or others can
// write it. Each update's copies lie in a private folder inside until they are verified; the package
// manager's download sandbox (user _apt) then reads the package from there.
bool ownFolder(const fs::path& folder)
{
    ::mkdir(folder.c_str(), 0755);
    struct stat status
    {
    };
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Removes the copies whatever happens after they were made.
class WorkFolder
{
public:
    explicit WorkFolder(const fs::path& parent)
    {
        std::string pattern = (parent / "update-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~WorkFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

bool copyInto(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error)
        return false;
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, error);
    return !error;
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// A control field of the package, empty when it cannot be read.
std::string packageField(const StepConfig& config, const fs::path& package, const char* field)
{
    const auto result = platform::runProcess({config.dpkgDeb, "-f", package.string(), field});
    return result.succeeded() ? trimmed(result.output) : std::string();
}

// The version of the package the database holds as installed (or half-installed); empty when none is.
std::string installedVersion(const StepConfig& config)
{
    std::vector<std::string> query{"/usr/bin/dpkg-query", "--show", "--showformat=${db:Status-Status} ${Version}",
                                   config.package};
    if (!config.adminDir.empty())
        query.insert(query.begin() + 1, "--admindir=" + config.adminDir.string());
    const auto result = platform::runProcess(query);
    const std::string line = result.succeeded() ? trimmed(result.output) : std::string();
    const auto space = line.find(' ');
    if (space == std::string::npos)
        return {};
    const std::string state = line.substr(0, space);
    return state == "not-installed" || state == "config-files" ? std::string() : line.substr(space + 1);
}

bool newerThan(const std::string& version, const std::string& installed)
{
    return platform::runProcess({"/usr/bin/dpkg", "--compare-versions", version, "gt", installed}).succeeded();
}

int fail(int status, const std::string& why)
{
    std::fprintf(stderr, "yorvi-sync-install-update: %s\n", why.c_str());
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return fail(kUsage, "usage: yorvi-sync-install-update PACKAGE SIGNATURE");
    std::string refused;
    const auto read = readConfig(refused);
    if (!read)
        return fail(kUntrustedConfig, refused);
    const StepConfig& config = *read;
    if (!ownFolder(config.workFolder))
        return fail(kCopyFailed, "the work folder is not a private folder of this user: " + config.workFolder.string());
    const WorkFolder work(config.workFolder);
    if (work.path().empty())
        return fail(kCopyFailed, "no work folder could be made");
    const fs::path package = work.path() / "update.deb";
    const fs::path signature = work.path() / "update.deb.sig";
    if (!copyInto(argv[1], package) || !copyInto(argv[2], signature))
        return fail(kCopyFailed, "the package or its signature cannot be copied");

    const std::string key = YVUpdateSignature::readKeyFile(config.folder / "update-key.pem")
                                .value_or(YVUpdateSignature::builtInPublicKey());
    if (const auto refused = YVUpdateSignature::verifyFile(package, signature, key))
        return fail(kSignatureRefused, *refused);

    if (packageField(config, package, "Package") != config.package)
        return fail(kForeignPackage, "the package is not " + config.package);
    // A signed older package must not replace a newer one (an old version's faults would come back).
    const std::string version = packageField(config, package, "Version");
    if (version.empty())
        return fail(kForeignPackage, "the package has no version");
    if (const auto installed = installedVersion(config); !installed.empty() && !newerThan(version, installed))
        return fail(kNotNewer,
                    "version " + version + " is not newer than the installed " + installed + ": not installed");

    // Verified: what the user handed in is our signed package, which apt's sandbox may now read.
    ::chmod(work.path().c_str(), 0755);
    ::chmod(package.c_str(), 0644);
    ::setenv("DEBIAN_FRONTEND", "noninteractive", 1);

    auto install = config.installCommand;
    install.push_back(package.string());
    platform::ProcessOptions options;
    options.timeout = std::chrono::minutes(30);
    const auto installed = platform::runProcess(install, options);
    if (!installed.succeeded())
        return fail(kInstallFailed, "the installation failed: " + installed.describe());
    return kInstalled;
}
