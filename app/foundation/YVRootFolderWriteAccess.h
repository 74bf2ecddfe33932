#pragma once

#include "platform/files/UniqueFd.h"

#include <sys/types.h>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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
    // Gives a sync root that is no longer in use, and its containers, their owner's write bit back, so that
    // the Trash and the user can empty them.
    static bool releaseRootFolders(const std::string& rootPath);
    // The sync root itself or one of its three containers.
    static bool isRootFolder(const std::string& path, const std::string& rootPath);
    // A folder of this user with the protected mode: a root folder this program keeps read-only, which it can
    // write in (through the calls below) though its mode refuses every user but root.
    static bool isProtectedFolderOfThisUser(const std::string& folder);

    // Runs `operation` with the owner's write bit of `folder` lifted. A folder that cannot be opened (or
    // is a link) is not changed: the operation runs and meets the mode as it is.
    template <typename Operation>
    static decltype(auto) withWriteAccess(const std::string& folder, Operation&& operation)
    {
        const Lift lift(folder);
        return std::forward<Operation>(operation)();
    }

    // Runs `operation`, which adds, removes or moves the item at the first of `paths` (a move: to the second),
    // with the write bit lifted on each root folder of the current sync root that it changes: a root folder
    // holding one of the paths, and the item when it is or becomes a root folder (its entries go, or moved
    // to another folder it rewrites its "..").
    template <typename Operation>
    static decltype(auto) withWriteAccessFor(std::initializer_list<std::string> paths, Operation&& operation)
    {
        return withWriteAccessFor(currentRootPath(), paths, std::forward<Operation>(operation));
    }
    // The same for the sync root at `rootPath`.
    template <typename Operation>
    static decltype(auto) withWriteAccessFor(const std::string& rootPath, std::initializer_list<std::string> paths,
                                             Operation&& operation)
    {
        const Lifts lifts(rootFoldersChangedBy(paths, rootPath));
        return std::forward<Operation>(operation)();
    }
    // Runs `operation`, which changes the item at `path` itself (its icon, its attributes), with the item's
    // write bit lifted when it is a root folder of the current sync root.
    template <typename Operation>
    static decltype(auto) withWriteAccessOfItem(const std::string& path, Operation&& operation)
    {
        return withWriteAccessOfItem(
            path, [] { return true; }, std::forward<Operation>(operation));
    }
    // The same where the operation may leave a root folder itself unwritten: its bit is lifted only when
    // writes() (asked of root folders alone) says this one writes there. A lift moves the folder's change time.
    template <typename Writes, typename Operation>
    static decltype(auto) withWriteAccessOfItem(const std::string& path, const Writes& writes, Operation&& operation)
    {
        const bool lift = isRootFolder(path, currentRootPath()) && writes();
        const Lifts lifts(lift ? std::vector<std::string>{path} : std::vector<std::string>{});
        return std::forward<Operation>(operation)();
    }
    // The root folders an operation on `paths` changes, each once.
    static std::vector<std::string> rootFoldersChangedBy(std::initializer_list<std::string> paths,
                                                         const std::string& rootPath);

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

    // Lifts on several folders; without any, an operation elsewhere waits for no lock.
    class Lifts
    {
    public:
        explicit Lifts(const std::vector<std::string>& folders);
        ~Lifts();
        Lifts(const Lifts&) = delete;
        Lifts& operator=(const Lifts&) = delete;

    private:
        std::vector<std::unique_ptr<Lift>> lifts_;
    };

    static std::recursive_mutex& lock();
    static std::string currentRootPath();
    static bool setRootFoldersMode(const std::string& rootPath, mode_t mode);
};
