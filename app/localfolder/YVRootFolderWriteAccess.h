#pragma once

#include "platform/files/UniqueFd.h"

#include <sys/types.h>

#include <mutex>
#include <string>
#include <utility>

// The sync root and its three root containers are kept read-only (0555): no other program can add,
// remove or rename a share folder there, nor move the containers. The application's own writes there
// go through withWriteAccess(), which lifts the owner's write bit of the folder for the operation and
// restores the folder's mode on every path, an exception included. One process-wide lock orders all
// such operations, so no operation ever sees a bit another one is about to restore.
class YVRootFolderWriteAccess
{
public:
    static constexpr mode_t kProtectedMode = 0555;

    // Makes the sync root and the root containers that exist 0555; false (logged) when one cannot be.
    static bool protectRootFolders(const std::string& rootPath);
    // The sync root itself or one of its three containers.
    static bool isRootFolder(const std::string& path, const std::string& rootPath);

    // Runs `operation` with the owner's write bit of `folder` lifted. A folder that cannot be opened (or
    // is a link) is not changed: the operation runs and meets the mode as it is.
    template <typename Operation>
    static decltype(auto) withWriteAccess(const std::string& folder, Operation&& operation)
    {
        const Lift lift(folder);
        return std::forward<Operation>(operation)();
    }

private:
    // Holds the lock and the lifted bit for one operation.
    class Lift
    {
    public:
        explicit Lift(const std::string& folder);
        ~Lift();
        Lift(const Lift&) = delete;
        Lift& operator=(const Lift&) = delete;

    private:
        std::unique_lock<std::recursive_mutex> lock_;
        platform::UniqueFd folder_;
        mode_t savedMode_ = 0;
        bool lifted_ = false;
    };

    static std::recursive_mutex& lock();
};
