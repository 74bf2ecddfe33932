#pragma once

// The end-to-end set-up: a temporary HOME with its XDG folders, a sync root on a file system that keeps
// `user.` attributes, the local drive service with the demo account, the recording stand-ins of what the
// engine reports to (Finder bridge, Endpoint Security connector, application delegate), and the program's
// own start run in process against it. Trees are compared whole: the local folder and the service's tree, each as
// sorted "path/" and "path size" lines below "My Drive.localized".

#include "app/shell/YVHeadlessOptions.h"
#include "app/logging/YVLogRecord.h"
#include "app/shell/YVHeadlessSession.h"
#include "platform/core/MainQueue.h"
#include "platform/files/JsonText.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/RecordingEngineHosts.h"
#include "tests/support/BackgroundWork.h"
#include "tests/support/SparseFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace e2etest {

namespace fs = std::filesystem;

inline constexpr const char* kRootName = "Kalto Pemra Drive";
inline constexpr const char* kMyDriveName = "My Drive.localized";
// Every wait of these tests is bounded by this.
inline constexpr std::chrono::seconds kE2EWait{20};

// Whether the folder's file system keeps `user.` attributes (ext4 does; tmpfs on older kernels does not).
inline bool keepsUserAttributes(const fs::path& folder)
{
    const fs::path probe = folder / ".xattr-probe";
    yvtest::writeFile(probe, "x");
    const bool kept = ::setxattr(probe.c_str(), "user.yorvi.probe", "1", 1, 0) == 0;
    fs::remove(probe);
    return kept;
}

inline std::string readWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using yvtest::holdsNoData;

// Sorted "path/" and "path size" lines of everything below `top` but dot names, paths relative to it
// with a leading "/".
inline std::vector<std::string> localTreeLines(const fs::path& top)
{
    std::vector<std::string> lines;
    std::error_code failure;
    for (auto it = fs::recursive_directory_iterator(top, failure); !failure && it != fs::recursive_directory_iterator();
         it.increment(failure)) {
        // Dot names are never synced (the client's own temporary files among them, which may vanish
        // during the walk): the lexical path never touches the disk.
        std::error_code gone;
        if (it->path().filename().string().starts_with(".")) {
            if (it->is_directory(gone))
                it.disable_recursion_pending();
            continue;
        }
        const std::string path = "/" + it->path().lexically_relative(top).string();
        if (it->is_directory(gone))
            lines.push_back(path + "/");
        else if (it->is_regular_file(gone))
            lines.push_back(path + " " + std::to_string(it->file_size(gone)));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

class E2E : public ::testing::Test
{
protected:
    E2E() : E2E(false) {}
    // With the service's push broker.
    explicit E2E(bool broker) : service_(serviceOptions(broker)) {}
    // What the program posted to the main queue while it stopped (a stop's abortModal among them) still
    // reaches the recorders below: it runs before they go.
    ~E2E() override
    {
        settleProgramWork();
        auto done = std::make_shared<std::promise<void>>();
        auto ran = done->get_future();
        platform::MainQueue::shared().post([done] { done->set_value(); });
        ran.wait_for(kE2EWait);
    }

    void SetUp() override
    {
        syncRootParent_ = home_.home() / "Sync";
        fs::create_directories(syncRootParent_);
        ASSERT_TRUE(keepsUserAttributes(syncRootParent_))
            << syncRootParent_ << " does not keep user. attributes; the sync root needs them";
        std::string error;
        const auto session = YVHeadlessSession::read(sessionFile().string(), error);
        ASSERT_TRUE(session) << error;
        session_ = *session;
    }

    // The program's options for this account and service.
    YVHeadlessOptions options() const
    {
        YVHeadlessOptions options;
        options.sessionFile = sessionFile().string();
        options.syncRootParent = syncRootParent_.string();
        options.connectTo = YVHeadlessOptions::ConnectTo{"127.0.0.1", static_cast<unsigned>(service_.port())};
        options.routes.push_back({YVHeadlessOptions::ConnectTo{kUploadServer, kUploadServerPort},
                                  YVHeadlessOptions::ConnectTo{"127.0.0.1", partUploadPort()}});
        options.caFile = service_.caPath().string();
        return options;
    }
    // The same as a command line.
    std::vector<std::string> arguments() const
    {
        std::string connectTo = "127.0.0.1:";
        connectTo.append(std::to_string(service_.port()));
        return {"--session",
                sessionFile().string(),
                "--sync-root-parent",
                syncRootParent_.string(),
                "--connect-to",
                std::string(kUploadServer) + ":" + std::to_string(kUploadServerPort) +
                    "=127.0.0.1:" + std::to_string(partUploadPort()),
                "--connect-to",
                connectTo,
                "--ca",
                service_.caPath().string()};
    }

    // The upload server the demo session names leads to the service's part listener, as in the demo.
    static constexpr const char* kUploadServer = "files.kaltopemra.example";
    static constexpr unsigned kUploadServerPort = 20443;
    unsigned partUploadPort() const { return static_cast<unsigned>(service_.partUploadTlsPort()); }

    fs::path sessionFile() const { return home_.root() / "demo-session.json"; }
    fs::path syncRoot() const { return syncRootParent_ / kRootName; }
    fs::path myDrive() const { return syncRoot() / kMyDriveName; }
    yvtest::DriveServiceControl& control() { return service_.control(); }

    // The personal drive as the service holds it, in the lines of localTreeLines().
    std::vector<std::string> serverTreeLines()
    {
        std::vector<std::string> lines;
        const std::string rootKey = control().personalRootKey();
        for (const auto& item : control().tree(rootKey)) {
            if (item.at("resourceKey") == rootKey)
                continue;
            const std::string path = item.at("resourcePath").get<std::string>();
            if (item.at("resourceType") == "folder")
                lines.push_back(path + "/");
            else
                lines.push_back(path + " " + std::to_string(item.at("size").get<std::int64_t>()));
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    std::vector<std::string> localTreeLines() const { return e2etest::localTreeLines(syncRoot() / kMyDriveName); }

    // The key of the service's item at the path below My Drive; empty when there is none.
    std::string serverKey(const std::string& path)
    {
        const auto item = control().itemAtPath(control().personalRootKey(), path);
        return item ? item->at("resourceKey").get<std::string>() : std::string();
    }
    // The content the service keeps for the item at the path below My Drive; "(none)" when there is none.
    std::string serverContent(const std::string& path)
    {
        const std::string key = serverKey(path);
        return key.empty() ? "(none)" : readWhole(data_.path() / "service" / "content" / key);
    }
    // Every file of the service's My Drive is here with the same content (none is a placeholder).
    bool allContentLocal()
    {
        for (const auto& line : serverTreeLines()) {
            if (line.ends_with("/"))
                continue;
            const std::string path = line.substr(0, line.rfind(' '));
            if (readWhole(myDrive() / path.substr(1)) != serverContent(path))
                return false;
        }
        return true;
    }

    // Waits (bounded) until the local folder equals the service's tree; both trees in the failure text.
    ::testing::AssertionResult treesMatch(std::chrono::milliseconds wait = kE2EWait)
    {
        return treesMatch([this] { return localTreeLines(); }, [this] { return serverTreeLines(); }, wait);
    }
    // The same for the trees as the two functions give their lines.
    using TreeLines = std::function<std::vector<std::string>()>;
    static ::testing::AssertionResult treesMatch(const TreeLines& localLines, const TreeLines& serverLines,
                                                 std::chrono::milliseconds wait)
    {
        std::vector<std::string> local;
        std::vector<std::string> server;
        const bool same = yvtest::waitFor(
            [&] {
                local = localLines();
                server = serverLines();
                return local == server;
            },
            wait);
        if (same)
            return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << "local:";
        for (const auto& line : local)
            failure << "\n  " << line;
        failure << "\nserver:";
        for (const auto& line : server)
            failure << "\n  " << line;
        return failure;
    }

    // Lets the program's late work run out once it stopped: the executor tells the launch helper and the
    // badges of a download 200 ms after it ends, from a timer, through the main queue; that work reads HOME
    // and reaches the recorders.
    void settleProgramWork()
    {
        if (settled_)
            return;
        settled_ = true;
        EXPECT_TRUE(yvtest::settleBackgroundWork(std::chrono::milliseconds(300)));
    }

    yvtest::TestHome home_;
    yvtest::TempDir data_{"yv-e2e-service"};
    yvtest::LocalDriveService service_;
    yvtest::RecordingFinderSyncBridge finder_;
    yvtest::RecordingESConnector endpoint_;
    yvtest::RecordingAppDelegate application_;
    fs::path syncRootParent_;
    YVHeadlessSession session_;

private:
    bool settled_ = false;

    yvtest::LocalDriveServiceOptions serviceOptions(bool broker) const
    {
        yvtest::LocalDriveServiceOptions options{data_.path() / "service"};
        options.demoAccount = home_.root() / "demo-session.json";
        options.broker = broker;
        // The program's remote log lines go to the service's collector.
        options.hosts.emplace_back(YVLogRecord::kServerHost, "log");
        return options;
    }
};

} // namespace e2etest
