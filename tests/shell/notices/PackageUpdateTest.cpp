// An update as a user gets it, down to the package manager: the local drive service serves a signed package,
// the update window downloads and verifies it, the privileged runner (here one that starts the step directly,
// as root) runs the real install step, and dpkg installs the package into a temporary root. Once with the
// service's small package, once with the application's own package as CPack built it.

#include "app/foundation/YVUserDefaults.h"
#include "app/shell/YVUpdaterDocument.h"
#include "app/update/YVInstaller.h"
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

class PackageUpdateTest : public yvtest::DriveTargetFixture
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the install step and dpkg into a temporary root run as root";
        root_ = home_.root() / "target";
        for (const char* folder : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"})
            fs::create_directories(root_ / folder);
        std::ofstream(root_ / "var/lib/dpkg/status");
        std::ofstream(root_ / "var/lib/dpkg/available");
        // dpkg looks for its helpers (ldconfig, start-stop-daemon) on PATH.
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        home_.setText("PATH", path + ":/usr/sbin:/sbin:/usr/bin:/bin");

        // A runner that starts what it is given: the test is root already.
        const auto runner = home_.root() / "run-as-root";
        std::ofstream(runner) << "#!/bin/sh\nexec \"$@\"\n";
        fs::permissions(runner, fs::perms::owner_all);
        YVUserDefaults::setObject(YVInstaller::kPrivilegedRunnerKey, runner.string());
        YVUserDefaults::setObject(YVInstaller::kInstallStepKey, YV_INSTALL_UPDATE_PROGRAM);

        // The machine's configuration of the step: dpkg on the temporary root, the service's key.
        config_ = home_.root() / "etc";
        fs::create_directories(config_);
        std::ofstream(config_ / "install-update.conf")
            << "package=yorvi-sync\ninstall-command=/usr/bin/dpkg --root=" << root_.string()
            << " --force-script-chrootless --force-depends --log=/dev/null --install\n"
            << "admin-dir=" << (root_ / "var/lib/dpkg").string() << "\n"
            << "work-folder=" << (home_.root() / "work").string() << "\n";
        home_.setText("YORVI_SYNC_UPDATE_CONFIG_DIR", config_.string());
    }

    // Publishes the update, runs the update window to its end; what ended it.
    std::vector<std::string> update(const json& body)
    {
        json request = body;
        request["baseUrl"] = "https://127.0.0.1:" + std::to_string(service_.port());
        const auto answer = control().post("/updates", request);
        EXPECT_TRUE(answer.contains("notice")) << answer.dump();
        if (!answer.contains("notice"))
            return {};
        const std::string key = answer["publicKey"];
        YVUserDefaults::setObject(YVInstaller::kPublicKeyPathKey, key);
        fs::copy_file(key, config_ / "update-key.pem", fs::copy_options::overwrite_existing);

        std::vector<std::string> ended;
        YVUpdaterDocument::Actions actions;
        actions.relaunch = [&] { ended.push_back("relaunch"); };
        actions.terminate = [&] { ended.push_back("terminate"); };
        actions.showAlert = [&](const std::string&, const std::string& message, const std::string&,
                                std::function<void()> pressed) {
            ended.push_back("alert: " + message);
            pressed();
        };
        auto document = YVUpdaterDocument::create(answer["notice"]["downloadLinkUrl"],
                                                  answer["notice"]["downloadLinkUrlBackup"], actions);
        document->windowControllerDidLoadNib();
        mainQueue_.runUntil(
            [&] { return !ended.empty() && (ended.back() == "relaunch" || ended.back() == "terminate"); },
            std::chrono::seconds(120));
        return ended;
    }

    // The version dpkg's database in the temporary root has installed, empty when none.
    std::string installedVersion()
    {
        const auto result = platform::runProcess(
            {"dpkg-query", "--admindir=" + (root_ / "var/lib/dpkg").string(), "-W", "-f=${Version}", "yorvi-sync"});
        return result.succeeded() ? result.output : std::string();
    }

    yvtest::TestHome home_;
    fs::path root_, config_;
};

TEST_F(PackageUpdateTest, TheServicesPackageIsInstalled)
{
    EXPECT_EQ(update({{"name", "yorvi-sync"}, {"version", "4.0.0"}}), std::vector<std::string>{"relaunch"});
    EXPECT_EQ(installedVersion(), "4.0.0");
    EXPECT_TRUE(fs::exists(root_ / "usr/share/doc/yorvi-sync/VERSION"));
    // The step's copies are gone.
    EXPECT_TRUE(fs::is_empty(home_.root() / "work"));
}

TEST_F(PackageUpdateTest, TheApplicationsOwnPackageIsInstalled)
{
    std::error_code error;
    const auto built = fs::last_write_time(YV_PACKAGE_FILE, error);
    if (error || built < fs::last_write_time(YV_INSTALL_UPDATE_PROGRAM, error))
        GTEST_SKIP() << "no fresh package at " << YV_PACKAGE_FILE << ": cmake --build build --target package";
    // Its scripts refresh caches of a theme that is there.
    std::ofstream(root_ / "usr/share/icons/hicolor/index.theme") << "";
    EXPECT_EQ(update({{"package", YV_PACKAGE_FILE}}), std::vector<std::string>{"relaunch"});
    const auto version = platform::runProcess({"dpkg-deb", "--field", YV_PACKAGE_FILE, "Version"});
    EXPECT_EQ(installedVersion() + "\n", version.output);
    for (const char* path : {"usr/bin/yorvi-sync", "usr/libexec/yorvi-sync-install-update",
                             "var/lib/yorvi-sync/install-marker"})
        EXPECT_TRUE(fs::exists(root_ / path)) << path;
}

} // namespace
