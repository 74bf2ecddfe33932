/*
 * Finishes the removal of items that left the sync folder for the Trash. A reported move is looked
 * up after a delay, with further tries while no Trash record is found; each record found goes to
 * one clean step, which deletes a data-less or marked file, or the placeholders inside a flagged
 * folder. Items are opened by descriptor and must belong to the user. The state is shared with the
 * waiting look-ups, so it outlives the cleaner, whose end closes it. An immediate variant skips
 * the delay and reports the outcome.
 */
#include "app/localfolder/YVTrashCleaner.h"

#include "app/localfolder/YVPlaceholderBuilder.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "app/logging/YVLog.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/ExtendedAttributes.h"
#include "platform/files/Trash.h"
#include "platform/files/UniqueFd.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace {

using platform::UniqueFd;
using InodeKey = std::pair<dev_t, ino_t>;

// The record of a trashed "a.txt" is "a.txt.trashinfo" in the info folder.
constexpr const char* kTrashInfoSuffix = ".trashinfo";

// The item `name` of the folder `dirFd`, opened without following a link, when it is the user's own.
UniqueFd openOwnTrashItem(int dirFd, const std::string& name, struct stat& info, bool folder)
{
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
    UniqueFd fd(::openat(dirFd, name.c_str(), flags));
    // Owner and type are read from the open descriptor, so they describe the item really held. The
    // caller's info is refilled here and serves later as the identity to compare with.
    if (!fd || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::getuid())
        return UniqueFd();
    return fd;
}

// The name still stands for the item the descriptor holds (it was not swapped since it was opened).
bool nameStillNames(int dirFd, const std::string& name, const struct stat& opened)
{
    struct stat now
    {
    };
    // Device and inode together identify a file; inode numbers alone repeat across file systems.
    return ::fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == opened.st_dev &&
           now.st_ino == opened.st_ino;
}

bool hasMarkOnFd(int fd, const char* key)
{
    const std::string attribute = platform::xattr::userAttributeName(key);
    // Asks for the length alone. An attribute with an empty value has length 0 and counts as
    // absent.
    return ::fgetxattr(fd, attribute.c_str(), nullptr, 0) > 0;
}

// The folder's placeholder flag: the archived number 1.
bool hasPlaceholderFlagOnFd(int fd)
{
    const std::string attribute = platform::xattr::userAttributeName(SystemExtensionSupports::placeholderTargetKey);
    // A value longer than 64 bytes makes the read fail and so counts as no flag.
    char value[64];
    const ssize_t length = ::fgetxattr(fd, attribute.c_str(), value, sizeof value);
    if (length <= 0)
        return false;
    // Parsing without exceptions gives a discarded value for broken text, which fails the integer
    // test. "1" passes; "1.0" and "true" do not.
    const nlohmann::json parsed =
        nlohmann::json::parse(std::string(value, static_cast<size_t>(length)), nullptr, false);
    return parsed.is_number_integer() && parsed.get<std::int64_t>() == 1;
}

// The file types whose leaving the sync root for the Trash ends in their removal.
bool isTrashableFile(int fd)
{
    return YVPlaceholderBuilder::isPlaceholderWithoutData(fd) ||
           hasMarkOnFd(fd, SystemExtensionSupports::YV_XATTR_Malware_Key);
}

// Removes the placeholders of a flagged folder and of its flagged sub-folders, each folder once; other
// files and folders stay. Answers how many were removed.
int erasePlaceholdersIn(int folderFd, const std::string& shownPath, std::set<InodeKey>& visited)
{
    struct stat self
    {
    };
    // The set stops a folder that is reached twice, for example through a mount inside itself,
    // from being walked without end.
    if (::fstat(folderFd, &self) != 0 || !visited.insert({self.st_dev, self.st_ino}).second)
        return 0;
    // The flag goes before the walk, so a later report of this folder finds it unflagged and keeps
    // it.
    const std::string flag = platform::xattr::userAttributeName(SystemExtensionSupports::placeholderTargetKey);
    ::fremovexattr(folderFd, flag.c_str());
    // Names are collected first so that nothing is deleted while the folder is being read. The
    // listing gets a duplicate descriptor because closing it also closes the descriptor it was
    // given.
    std::vector<std::pair<std::string, unsigned char>> entries;
    if (DIR* listing = ::fdopendir(::dup(folderFd))) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                entries.emplace_back(name, entry->d_type);
        }
        ::closedir(listing);
    }
    int removed = 0;
    for (const auto& [name, type] : entries) {
        struct stat info
        {
        };
        if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != ::getuid())
            continue;
        if (S_ISDIR(info.st_mode)) {
            UniqueFd sub = openOwnTrashItem(folderFd, name, info, true);
            // An unflagged sub-folder ends the descent, so whatever lies below it stays, flagged
            // or not.
            if (sub && hasPlaceholderFlagOnFd(sub.get()))
                removed += erasePlaceholdersIn(sub.get(), shownPath + "/" + name, visited);
            continue;
        }
        if (!S_ISREG(info.st_mode))
            continue;
        UniqueFd file = openOwnTrashItem(folderFd, name, info, false);
        // The content is tested on the descriptor but deletion goes by name, so the name is
        // compared last, right before the unlink.
        if (!file || !YVPlaceholderBuilder::isPlaceholderWithoutData(file.get()) ||
            !nameStillNames(folderFd, name, info))
            continue;
        if (::unlinkat(folderFd, name.c_str(), 0) == 0)
            ++removed;
        else
            YVLogError(YVLogCategoryFileWatch, "remove sparse file failed: {}/{}", shownPath, name);
    }
    return removed;
}

} // namespace

// Held by the cleaner and by each waiting look-up through a shared pointer, so a look-up that
// fires late still finds valid memory.
struct YVTrashCleaner::State
{
    explicit State(Settings value) : settings(value) {}

    YVTrashCleaner::Outcome clean(const platform::trash::Record& record);

    Settings settings;
    // Held by a running look-up; the cleaner's end takes it to wait for one and to drop the rest.
    std::mutex runMutex;
    // Read and written under runMutex.
    bool closed = false;
    // Guards lastErased separately, because the immediate variant cleans without taking runMutex.
    std::mutex mutex;
    // The trashed folder erased last: a second report of the same move does not walk it again.
    InodeKey lastErased{0, 0};
};

YVTrashCleaner::Outcome YVTrashCleaner::State::clean(const platform::trash::Record& record)
{
    UniqueFd root(::open(record.trashRoot.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    {
    };
    UniqueFd files = root ? openOwnTrashItem(root.get(), "files", info, true) : UniqueFd();
    UniqueFd records = root ? openOwnTrashItem(root.get(), "info", info, true) : UniqueFd();
    // Without both folders of the Trash nothing is touched, since a file and its record belong
    // together.
    if (!files || !records)
        return Outcome::Kept;
    const std::string shownPath = record.trashRoot + "/files/" + record.name;
    if (::fstatat(files.get(), record.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != ::getuid())
        return Outcome::Kept;
    if (S_ISDIR(info.st_mode)) {
        UniqueFd folder = openOwnTrashItem(files.get(), record.name, info, true);
        if (!folder || !hasPlaceholderFlagOnFd(folder.get()))
            return Outcome::Kept;
        {
            std::lock_guard lock(mutex);
            if (lastErased == InodeKey{info.st_dev, info.st_ino})
                return Outcome::Kept;
            // Noted before the walk starts, so a second report arriving during it is turned away.
            lastErased = {info.st_dev, info.st_ino};
        }
        std::set<InodeKey> visited;
        const int removed = erasePlaceholdersIn(folder.get(), shownPath, visited);
        YVLogInfo(YVLogCategoryFileWatch, "eraseSparseFile in: {} ({} removed)", shownPath, removed);
        // Answered even when the flagged folder held no placeholder and the count is 0.
        return Outcome::PlaceholdersRemoved;
    }
    if (!S_ISREG(info.st_mode))
        return Outcome::Kept;
    UniqueFd file = openOwnTrashItem(files.get(), record.name, info, false);
    if (!file || !isTrashableFile(file.get()) || !nameStillNames(files.get(), record.name, info))
        return Outcome::Kept;
    // The file goes first: if that fails, its record is still there and the item can be restored.
    // A record left behind afterwards costs only a warning.
    if (::unlinkat(files.get(), record.name.c_str(), 0) != 0) {
        YVLogError(YVLogCategoryFileWatch, "remove trashed file failed: {}", shownPath);
        return Outcome::Kept;
    }
    const std::string recordName = record.name + kTrashInfoSuffix;
    if (::unlinkat(records.get(), recordName.c_str(), 0) != 0)
        YVLogWarn(YVLogCategoryFileWatch, "trash record left behind: {}/info/{}", record.trashRoot, recordName);
    YVLogInfo(YVLogCategoryFileWatch, "remove trashed file: {}", shownPath);
    return Outcome::Removed;
}

YVTrashCleaner::YVTrashCleaner() : YVTrashCleaner(Settings{}) {}

YVTrashCleaner::YVTrashCleaner(Settings settings) : state_(std::make_shared<State>(settings)) {}

// Waits for a running look-up, so the destructor must not be called from within one.
YVTrashCleaner::~YVTrashCleaner()
{
    // Look-ups still waiting on the global queue do nothing once the cleaner is gone.
    std::lock_guard run(state_->runMutex);
    state_->closed = true;
}

YVTrashCleaner& YVTrashCleaner::shared()
{
    static YVTrashCleaner cleaner;
    return cleaner;
}

void YVTrashCleaner::itemMovedOut(const std::string& oldPath)
{
    schedule(state_, oldPath, 1);
}

void YVTrashCleaner::schedule(const std::shared_ptr<State>& state, const std::string& oldPath, int tryNumber)
{
    // With tries set to 3, a move that never shows up is looked for after the first delay and then
    // twice more, a retry delay apart.
    const auto delay = tryNumber == 1 ? state->settings.firstDelay : state->settings.retryDelay;
    // The lambda captures the state, not the cleaner, which may be gone when the delay ends.
    platform::DispatchQueue::global().after(delay, [state, oldPath, tryNumber] {
        std::lock_guard run(state->runMutex);
        if (state->closed)
            return;
        const auto records = platform::trash::findRecords(oldPath);
        if (records.empty()) {
            // The record may still be on its way; a move somewhere else than the Trash ends here.
            if (tryNumber < state->settings.tries)
                schedule(state, oldPath, tryNumber + 1);
            return;
        }
        for (const auto& record : records)
            state->clean(record);
    });
}

// Runs on the calling thread, with a single look-up and no retry.
YVTrashCleaner::Outcome YVTrashCleaner::cleanNow(const std::string& oldPath)
{
    Outcome outcome = Outcome::NotInTrash;
    for (const auto& record : platform::trash::findRecords(oldPath)) {
        const Outcome one = state_->clean(record);
        // The first result replaces the initial value; after that Kept never overwrites another
        // result. Kept, Removed, Kept gives Removed.
        if (outcome == Outcome::NotInTrash || one != Outcome::Kept)
            outcome = one;
    }
    return outcome;
}

const char* YVTrashCleaner::outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::NotInTrash:
        return "not in the Trash";
    case Outcome::Kept:
        return "kept";
    case Outcome::Removed:
        return "removed";
    case Outcome::PlaceholdersRemoved:
        return "placeholders removed";
    }
    // Reached by a value outside the enumeration.
    return "?";
}
