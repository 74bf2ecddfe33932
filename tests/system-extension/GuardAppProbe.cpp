// The application's side in the guard tests: sends a message through the application's own connector.
// Copied to two places, it is once an allowed program and once not.
//   [--uid N] SOCKET ID JSON          "sent" or "no connection"
//   [--uid N] launched SOCKET MILLIS  asks the full-disk question ("fda 1" or "fda 0"), then waits that
//                                     long for the guard's call-back to start sync: "launched" or "no launch"
//   [--uid N] protect ROOT            makes the sync root and its containers read-only: "ok" or "failed"
//   [--uid N] share-folder FOLDER NAME  creates and removes FOLDER/NAME as the application does in a
//                                     read-only root folder: "ok" or the step that failed

#include "app/localfolder/YVESConnector.h"
#include "app/foundation/YVRootFolderWriteAccess.h"
#include "platform/dispatch/SharedWorkEnd.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv)
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--uid") == 0) {
        const uid_t uid = static_cast<uid_t>(std::atoi(argv[2]));
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) {
            std::cout << "cannot change uid" << std::endl;
            return 1;
        }
        first = 3;
    }
    if (argc - first == 2 && std::strcmp(argv[first], "protect") == 0) {
        std::cout << (YVRootFolderWriteAccess::protectRootFolders(argv[first + 1]) ? "ok" : "failed") << std::endl;
        return 0;
    }
    if (argc - first == 3 && std::strcmp(argv[first], "share-folder") == 0) {
        const std::string folder = argv[first + 1];
        const std::string share = folder + "/" + argv[first + 2];
        const char* answer = YVRootFolderWriteAccess::withWriteAccess(folder, [&] {
            if (::mkdir(share.c_str(), 0755) != 0)
                return "mkdir failed";
            return ::rmdir(share.c_str()) == 0 ? "ok" : "rmdir failed";
        });
        std::cout << answer << std::endl;
        return 0;
    }
    if (argc - first == 3 && std::strcmp(argv[first], "launched") == 0) {
        std::atomic<bool> started{false};
        YVESConnector::setLaunchServices({[] { return true; }, [] { return 2; }, [&] { started = true; }});
        YVESConnector connector(argv[first + 1], [](const platform::PeerCredentials& peer) { return peer.uid == 0; });
        connector.connect();
        bool allowed = false;
        connector.isAllowedFullDiskPermissionWithCompletionHandler([&](bool answer) { allowed = answer; });
        std::cout << "fda " << (allowed ? 1 : 0) << std::endl;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[first + 2]));
        while (!started && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::cout << (started ? "launched" : "no launch") << std::endl;
        YVESConnector::setLaunchServices({});
        return 0;
    }
    if (argc - first != 3) {
        std::cerr << "usage: [--uid N] SOCKET ID JSON\n";
        return 2;
    }
    YVESConnector connector(argv[first], [](const platform::PeerCredentials& peer) { return peer.uid == 0; });
    connector.connect();
    if (!connector.hasConnection()) {
        std::cout << "no connection" << std::endl;
        return 0;
    }
    connector.sendMessageToSE(argv[first + 2], std::atoi(argv[first + 1]));
    std::cout << "sent" << std::endl;
    return 0;
}
