/*
 * Lists folders on worker threads ahead of the scan that will ask for them. prefetch() gives each
 * path a slot and queues it, work() takes the slot from Queued through Running to Done, and take()
 * hands the listing over or reads the folder itself if no worker has started on it. The slots, the
 * queue and the two counters of work held ahead are shared under mutex_, which is released while
 * the disk is read. One condition variable wakes both idle workers and a waiting take().
 */
#include "app/synctree/build/YVLocalFolderLister.h"

#include "app/foundation/YVCommonTool.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeExtension.h"
#include "app/synctree/build/YVLocalScanMemo.h"
#include "platform/files/ExtendedAttributes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace {

// Closing the stream also closes the descriptor it was opened on, so list() must not close that
// descriptor once fdopendir has succeeded.
class DirCloser
{
public:
    explicit DirCloser(DIR* dir) : dir_(dir) {}
    ~DirCloser()
    {
        if (dir_)
            ::closedir(dir_);
    }
    DirCloser(const DirCloser&) = delete;
    DirCloser& operator=(const DirCloser&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

// The names the scan never makes into nodes.
bool isPassedOver(const std::string& name)
{
    return YVCommonTool::isIgnoreSyncFile(name) || name.front() == '.' || YVCommonTool::regexSpecialRule(name);
}

// The share records stored beside a file or folder the scan may make a node of. One listing of the
// record names, relative to the open folder, tells which records there are; only those present are read.
// An item the memo knows unchanged needs no listing: its marks come from the memo, and only a share
// record or group extension it names is read.
void readShareRecords(int folder, const std::string& path, YVLocalEntry& entry, const YVLocalFolderLister::Memo& memo)
{
    using Flag = YVLocalScanMemo::Flag;
    if (!entry.hasProperty || entry.passedOver)
        return;
    const bool isFolder = S_ISDIR(entry.property.st_mode);
    // Symbolic links stop here as well, since their attributes were read without following them.
    if (!isFolder && !S_ISREG(entry.property.st_mode))
        return;
    std::uint32_t known = 0;
    // This runs outside the lister's lock, on the workers and the calling thread alike, all asking
    // the same memo.
    if (memo.last && memo.last->lookup(entry.property, known)) {
        entry.marksKnown = true;
    } else {
        platform::xattr::AttributeNames names;
        entry.marksKnown = platform::xattr::names(folder, entry.name, path, names).ok();
        if (entry.marksKnown) {
            const auto mark = [&](const char* key, Flag flag) {
                if (names.contains(key))
                    known |= flag;
            };
            mark(SystemExtensionSupports::placeholderKey, Flag::PlaceholderMark);
            mark(SystemExtensionSupports::YV_XATTR_PROPERTY_FILE_PERMISSION_KEY, Flag::PermissionRecord);
            mark(YVSharePropertyHelper::kSharePropertyKey, Flag::ShareRecord);
            mark(YVSharePropertyHelper::kGroupExtensionKey, Flag::GroupExtension);
        }
    }
    if (entry.marksKnown) {
        entry.placeholderMark = (known & Flag::PlaceholderMark) != 0;
        entry.permissionRecord = (known & Flag::PermissionRecord) != 0;
        entry.recordFlags = known;
        entry.memoable = YVLocalScanMemo::settled(entry.property, memo.scanStart);
    }
    // When the names could not be listed, every record counts as possibly present and its read is
    // tried. With known marks of ShareRecord alone, a folder has its share property read and its
    // group extension skipped.
    const auto present = [&](Flag flag) { return !entry.marksKnown || (known & flag) != 0; };
    if (present(Flag::ShareRecord))
        if (auto value = YVSharePropertyHelper::getShareProperty(path))
            entry.shareProperty = std::make_shared<const YVFileSharedProperty>(std::move(*value));
    if (!isFolder || !present(Flag::GroupExtension))
        return;
    if (auto value = YVSharePropertyHelper::getGroupExtension(path))
        entry.extension = std::make_shared<const YVMergeExtension>(std::move(*value));
}

} // namespace

YVLocalListing YVLocalFolderLister::list(const std::string& path, const Memo& memo)
{
    YVLocalListing listing;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // errno is saved at once, here and below, because a later call such as close may overwrite
        // it.
        listing.error = errno;
        return listing;
    }
    DirCloser dir(::fdopendir(fd));
    if (!dir.get()) {
        listing.error = errno;
        ::close(fd);
        return listing;
    }
    // One buffer for the entries' full paths, for the attribute reads.
    std::string full = path;
    if (full.empty() || full.back() != '/')
        full += '/';
    // For "/a" the buffer holds "/a/" and base is 3; each entry cuts it back to that length and
    // appends its own name.
    const std::size_t base = full.size();
    // The names first: the entries, large with their attributes, are then made in place once.
    std::vector<std::pair<std::string, unsigned char>> names;
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared again after each stored name, since the allocation may have set it. After a failure
    // the names read so far are still listed, beside the error.
    errno = 0;
    while (const dirent* item = ::readdir(dir.get())) {
        const char* name = item->d_name;
        // Just "." and ".." are dropped here; a name such as ".x" stays in the listing and is
        // marked as passed over.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        names.emplace_back(name, item->d_type);
        errno = 0;
    }
    listing.error = errno;
    listing.entries.reserve(names.size());
    for (auto& [name, type] : names) {
        YVLocalEntry& entry = listing.entries.emplace_back();
        entry.name = std::move(name);
        entry.type = type;
        entry.passedOver = isPassedOver(entry.name);
        // An entry that cannot be examined, for instance because it was just deleted, stays in the
        // listing with its error.
        if (::fstatat(::dirfd(dir.get()), entry.name.c_str(), &entry.property, AT_SYMLINK_NOFOLLOW) == 0)
            entry.hasProperty = true;
        else
            entry.statError = errno;
        full.resize(base);
        full += entry.name;
        readShareRecords(::dirfd(dir.get()), full, entry, memo);
    }
    return listing;
}

YVLocalFolderLister::YVLocalFolderLister(unsigned workers, Memo memo) : memo_(memo)
{
    // With zero workers the class still works: slots stay Queued and take() reads each folder
    // itself.
    for (unsigned index = 0; index < workers; ++index)
        workers_.emplace_back([this] { work(); });
}

YVLocalFolderLister::~YVLocalFolderLister()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so that a worker between testing the condition and going to sleep
        // cannot miss the wake-up. One in the middle of a read finishes that folder first.
        stopping_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    workers_.clear();
}

void YVLocalFolderLister::prefetch(std::vector<std::string> paths)
{
    {
        std::lock_guard lock(mutex_);
        // The scan is depth first: these folders come before the ones queued earlier.
        for (auto path = paths.rbegin(); path != paths.rend(); ++path) {
            // A path that already has a slot keeps its place in the queue. Walking backwards while
            // pushing to the front keeps the given order: a and b before a queued c give a, b, c.
            if (!slots_.try_emplace(*path).second)
                continue;
            queue_.push_front(std::move(*path));
        }
    }
    changed_.notify_all();
}

YVLocalListing YVLocalFolderLister::take(const std::string& path)
{
    std::unique_lock lock(mutex_);
    const auto found = slots_.find(path);
    // Waiting for a queued folder could last forever: the workers may be held at the limits by
    // listings that only this caller would take. The path remains in queue_, and work() passes
    // over it when it finds no slot.
    if (found == slots_.end() || found->second.state == SlotState::Queued) {
        if (found != slots_.end())
            slots_.erase(found);
        lock.unlock();
        return list(path, memo_);
    }
    Slot& slot = found->second;
    // Asked for after all: the worker keeps what it reads.
    slot.forgotten = false;
    changed_.wait(lock, [&] { return slot.state == SlotState::Done; });
    YVLocalListing listing = std::move(slot.listing);
    slots_.erase(path);
    --ahead_;
    readyEntries_ -= listing.entries.size();
    lock.unlock();
    // The room given back may let workers go on that were held at the limits.
    changed_.notify_all();
    return listing;
}

void YVLocalFolderLister::forget(const std::vector<std::string>& paths)
{
    std::lock_guard lock(mutex_);
    for (const auto& path : paths) {
        const auto found = slots_.find(path);
        if (found == slots_.end())
            continue;
        switch (found->second.state) {
        case SlotState::Queued:
            slots_.erase(found);
            break;
        case SlotState::Running:
            // The worker still holds a reference to this slot, so it is only marked here and the
            // worker erases it after the read.
            found->second.forgotten = true;
            break;
        case SlotState::Done:
            readyEntries_ -= found->second.listing.entries.size();
            slots_.erase(found);
            --ahead_;
            break;
        }
    }
    changed_.notify_all();
}

void YVLocalFolderLister::work()
{
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] {
            // ahead_ counts folders being read as well as finished ones, readyEntries_ only the
            // entries of finished ones. Reads already under way can thus carry readyEntries_ past
            // its limit.
            return stopping_ || (!queue_.empty() && ahead_ < kReadyLimit && readyEntries_ < kReadyEntryLimit);
        });
        if (stopping_)
            return;
        const std::string path = std::move(queue_.front());
        queue_.pop_front();
        const auto found = slots_.find(path);
        // Taken or forgotten before a worker came to it.
        if (found == slots_.end() || found->second.state != SlotState::Queued)
            continue;
        // The reference is used again after the unlocked read. That holds because take() and
        // forget() do not erase a Running slot, and it needs slots_ to keep its elements in place
        // while others are added.
        Slot& slot = found->second;
        slot.state = SlotState::Running;
        ++ahead_;
        lock.unlock();
        YVLocalListing listing = list(path, memo_);
        lock.lock();
        if (slot.forgotten) {
            slots_.erase(path);
            --ahead_;
        } else {
            readyEntries_ += listing.entries.size();
            slot.listing = std::move(listing);
            slot.state = SlotState::Done;
        }
        // Waking a single thread might reach an idle worker instead of the take() waiting for this
        // folder.
        changed_.notify_all();
    }
}
