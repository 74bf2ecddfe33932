#include "app/synctree/YVMergeBase.h"

#include "app/foundation/YVUnicodeText.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeExtension.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVNodeLocks.h"
#include "app/synctree/YVSyncJob.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "platform/core/BlockPool.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

// Fields that few nodes ever set; yet a listing of a share gives every item its share record, so it makes a
// side record a file while its buffers come and go. Kept in the block pool, they do not pin the pages of
// those buffers after the pass.
struct YVMergeBase::Extra
{
    static void* operator new(std::size_t size) { return platform::BlockPool::shared().allocate(size); }
    static void operator delete(void* block, std::size_t size) noexcept
    {
        platform::BlockPool::shared().free(block, size);
    }

    std::optional<std::string> orgName;
    std::weak_ptr<YVMergeFolder> destParent;
    std::weak_ptr<YVMergeBase> orgNode;
    std::weak_ptr<YVMergeBase> copyNode;
    std::shared_ptr<const YVFileSharedProperty> sharePropery;
    std::shared_ptr<const YVMergeExtension> extension;
    std::optional<std::int64_t> isOfficeLinkAvailable;
    std::optional<std::int64_t> isShowShareLinkMenu;
    std::optional<std::int64_t> specialSwitchForGroupFolder;
    std::optional<std::int64_t> useOfficeLink;
    std::shared_ptr<const void> lockRecord;
    std::array<std::int64_t, 6> wide{}; // by Wide: the numbers too wide for their narrow field
};

namespace {

// Folders compare it with the count their key index was built at; an index is rebuilt only after a
// held node's key really changed, which is rare next to the lookups of a large folder's listing.
std::atomic<std::uint64_t> gHeldKeyChanges{0};

constexpr std::int64_t kLocal = 1;
constexpr std::int64_t kServer = 2;
constexpr std::int64_t kDB = 4;

bool isSinglePosition(std::int64_t position)
{
    return position == kLocal || position == kServer || position == kDB;
}

// One component of a path being built from a node up: its name block (held, not copied), or the earlier
// name of a folder whose local rename is pending.
struct PathPiece
{
    YVNodeText text;
    std::optional<std::string> earlier;
    std::string_view name() const { return earlier ? std::string_view(*earlier) : text.name(); }
};

// A path's head as a joined path starts with it: without trailing slashes ("/" stays).
std::string_view withoutTrailingSlashes(std::string_view head)
{
    while (head.size() > 1 && head.back() == '/')
        head.remove_suffix(1);
    return head;
}

// Appends one component, "/" before it unless the path is empty or ends in one.
void appendComponent(std::string& path, std::string_view name)
{
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
}

// The head without trailing slashes, then the pieces from the top down, "/" between; one allocation.
std::string joinComponents(std::string head, const std::vector<PathPiece>& reversed)
{
    head.resize(withoutTrailingSlashes(head).size());
    std::size_t size = head.size();
    for (const PathPiece& piece : reversed)
        size += piece.name().size() + 1;
    head.reserve(size);
    for (auto it = reversed.rbegin(); it != reversed.rend(); ++it)
        appendComponent(head, it->name());
    return head;
}

// Paths are a few components deep: room for these is made once.
constexpr std::size_t kUsualDepth = 8;

} // namespace

YVMergeBase::YVMergeBase() = default;
YVMergeBase::~YVMergeBase() = default;

void YVMergeBase::setFlag(Flag which, bool value)
{
    if (value)
        flags_.fetch_or(which, std::memory_order_relaxed);
    else
        flags_.fetch_and(static_cast<std::uint16_t>(~which), std::memory_order_relaxed);
}

void YVMergeBase::setScannedMarks(bool placeholderMark, bool permissionRecord)
{
    // Known only once both are in place: a reader in between reads them by path.
    setFlag(kScannedMarks, false);
    setFlag(kScannedPlaceholderMark, placeholderMark);
    setFlag(kScannedPermissionRecord, permissionRecord);
    setFlag(kScannedMarks, true);
}

std::optional<bool> YVMergeBase::scannedMark(Flag which) const
{
    const std::uint16_t flags = flags_.load(std::memory_order_relaxed);
    if ((flags & kScannedMarks) == 0)
        return std::nullopt;
    return (flags & which) != 0;
}

YVMergeBase::Extra& YVMergeBase::extraLocked()
{
    static_assert(sizeof(Extra) <= platform::BlockPool::kLargest, "the side record outgrew the pool's blocks");
    if (!extra_)
        extra_ = std::make_unique<Extra>();
    return *extra_;
}

template <typename T> T YVMergeBase::readExtra(T Extra::*field) const
{
    std::lock_guard lock(YVNodeLocks::forNode(this));
    return extra_ ? (*extra_).*field : T{};
}

template <typename Narrow> std::int64_t YVMergeBase::loadNarrow(const std::atomic<Narrow>& field, Wide slot) const
{
    const Narrow value = field.load(std::memory_order_relaxed);
    if (value != std::numeric_limits<Narrow>::max())
        return value;
    // Stored under the lock before the mark was: the lock taken after reading the mark sees it.
    std::lock_guard lock(YVNodeLocks::forNode(this));
    return extra_ ? extra_->wide[static_cast<std::size_t>(slot)] : 0;
}

template <typename Narrow> void YVMergeBase::storeNarrow(std::atomic<Narrow>& field, Wide slot, std::int64_t value)
{
    constexpr Narrow kInSideRecord = std::numeric_limits<Narrow>::max();
    if (value >= 0 && value < kInSideRecord) {
        field.store(static_cast<Narrow>(value), std::memory_order_relaxed);
        return;
    }
    std::lock_guard lock(YVNodeLocks::forNode(this));
    extraLocked().wide[static_cast<std::size_t>(slot)] = value;
    field.store(kInSideRecord, std::memory_order_relaxed);
}

template std::int64_t YVMergeBase::loadNarrow(const std::atomic<std::uint8_t>&, Wide) const;
template std::int64_t YVMergeBase::loadNarrow(const std::atomic<std::uint32_t>&, Wide) const;
template void YVMergeBase::storeNarrow(std::atomic<std::uint8_t>&, Wide, std::int64_t);
template void YVMergeBase::storeNarrow(std::atomic<std::uint32_t>&, Wide, std::int64_t);

std::shared_ptr<YVMergeFolder> YVMergeBase::parent() const
{
    std::lock_guard lock(YVNodeLocks::forNode(this));
    return parent_.lock();
}

void YVMergeBase::setParent(const std::shared_ptr<YVMergeBase>& parent)
{
    // The folder's link is taken before this node's lock: the two may share a stripe.
    auto folder = std::dynamic_pointer_cast<YVMergeFolder>(parent);
    YVFolderLink link = folder ? folder->linkForChildren(folder) : YVFolderLink();
    std::lock_guard lock(YVNodeLocks::forNode(this));
    std::swap(parent_, link);
}

std::shared_ptr<YVMergeFolder> YVMergeBase::destParent() const
{
    return readExtra(&Extra::destParent).lock();
}

void YVMergeBase::setDestParent(const std::shared_ptr<YVMergeBase>& destParent)
{
    auto folder = std::dynamic_pointer_cast<YVMergeFolder>(destParent);
    std::lock_guard lock(YVNodeLocks::forNode(this));
    if (folder || extra_)
        extraLocked().destParent = folder;
}

std::shared_ptr<YVMergeBase> YVMergeBase::orgNode() const
{
    return readExtra(&Extra::orgNode).lock();
}

void YVMergeBase::setOrgNode(const std::shared_ptr<YVMergeBase>& orgNode)
{
    std::lock_guard lock(YVNodeLocks::forNode(this));
    if (orgNode || extra_)
        extraLocked().orgNode = orgNode;
}

std::shared_ptr<YVMergeBase> YVMergeBase::copyNode() const
{
    return readExtra(&Extra::copyNode).lock();
}

void YVMergeBase::setCopyNode(const std::shared_ptr<YVMergeBase>& copyNode)
{
    std::lock_guard lock(YVNodeLocks::forNode(this));
    if (copyNode || extra_)
        extraLocked().copyNode = copyNode;
}

std::string YVMergeBase::name() const
{
    std::lock_guard lock(YVNodeLocks::forNode(this));
    return std::string(texts_.name());
}

void YVMergeBase::setName(const std::string& name)
{
    // Dropped after the lock: the last holder frees the block.
    YVNodeText old;
    std::lock_guard lock(YVNodeLocks::forNode(this));
    auto made = YVNodeText::make(name, texts_.key());
    old = std::exchange(texts_, std::move(made));
}

YVNodeText YVMergeBase::texts() const
{
    std::lock_guard lock(YVNodeLocks::forNode(this));
    return texts_;
}

std::optional<std::string> YVMergeBase::orgName() const
{
    return readExtra(&Extra::orgName);
}

void YVMergeBase::setOrgName(const std::optional<std::string>& orgName)
{
    std::optional<std::string> decomposed;
    if (orgName)
        decomposed = YVUnicodeText::decomposed(*orgName);
    std::lock_guard lock(YVNodeLocks::forNode(this));
    if (decomposed || extra_)
        extraLocked().orgName = std::move(decomposed);
}

std::string YVMergeBase::resourceKey() const
{
    std::lock_guard lock(YVNodeLocks::forNode(this));
    return texts_.key();
}

void YVMergeBase::setResourceKey(const std::string& resourceKey)
{
    YVNodeText old;
    YVNodeText made;
    bool counted = false;
    {
        std::lock_guard lock(YVNodeLocks::forNode(this));
        if (texts_.hasKey(resourceKey))
            return;
        made = YVNodeText::make(texts_.name(), resourceKey);
        old = std::exchange(texts_, made);
        counted = flag(kHeldByFolder);
    }
    if (!counted)
        return;
    // After the new key is readable: an index built from here on sees it.
    gHeldKeyChanges.fetch_add(1, std::memory_order_acq_rel);
    // The folder that files the node under its name shares the old block: it takes the new one, so the
    // old one is freed rather than kept for the entry's key.
    if (const auto folder = parent())
        folder->shareNewTexts(*this, old, made);
}

std::uint64_t YVMergeBase::heldKeyChanges()
{
    return gHeldKeyChanges.load(std::memory_order_acquire);
}

std::int64_t YVMergeBase::resourceNo() const
{
    return resourceNo_.load(std::memory_order_relaxed);
}

void YVMergeBase::setResourceNo(std::int64_t resourceNo)
{
    resourceNo_.store(resourceNo, std::memory_order_relaxed);
}

bool YVMergeBase::isExist(std::int64_t position) const
{
    return (existState_.load(std::memory_order_relaxed) & position) != 0;
}

void YVMergeBase::setExistPos(std::int64_t position, bool add)
{
    if (!isSinglePosition(position))
        return;
    const auto bit = static_cast<std::int8_t>(position);
    if (add)
        existState_.fetch_or(bit, std::memory_order_relaxed);
    else
        existState_.fetch_and(static_cast<std::int8_t>(~bit), std::memory_order_relaxed);
}

void YVMergeBase::setSyncInfo(std::int64_t job, std::int32_t state)
{
    if (state == 1)
        YVTreeNodeServices::shared().removeFailItem(fileNO(), resourceKey(), getRelativePath());
    setFileSyncState(state);
    setSyncJob(job);
}

std::shared_ptr<const YVFileSharedProperty> YVMergeBase::sharePropery() const
{
    std::lock_guard lock(YVNodeLocks::forNode(this));
    if (unshared_)
        return YVFileSharedProperty::unshared();
    return extra_ ? extra_->sharePropery : nullptr;
}

void YVMergeBase::setSharePropery(std::shared_ptr<const YVFileSharedProperty> value)
{
    // A listing gives every item a record; most items are not shared, and their records, all the same, take
    // no side record.
    const auto& unshared = YVFileSharedProperty::unshared();
    const bool isUnshared = value && (value == unshared || *value == *unshared);
    std::lock_guard lock(YVNodeLocks::forNode(this));
    unshared_ = isUnshared;
    if (isUnshared)
        value = nullptr;
    if (value || extra_)
        extraLocked().sharePropery.swap(value);
}

std::shared_ptr<const YVMergeExtension> YVMergeBase::extension() const
{
    return readExtra(&Extra::extension);
}

void YVMergeBase::setExtension(std::shared_ptr<const YVMergeExtension> value)
{
    std::lock_guard lock(YVNodeLocks::forNode(this));
    if (value || extra_)
        extraLocked().extension.swap(value);
}

#define YV_NUMBER_CACHE(getter, setter)                                                                                \
    std::optional<std::int64_t> YVMergeBase::getter() const                                                            \
    {                                                                                                                  \
        return readExtra(&Extra::getter);                                                                              \
    }                                                                                                                  \
    void YVMergeBase::setter(std::optional<std::int64_t> value)                                                        \
    {                                                                                                                  \
        std::lock_guard lock(YVNodeLocks::forNode(this));                                                              \
        if (value || extra_)                                                                                           \
            extraLocked().getter = value;                                                                              \
    }
YV_NUMBER_CACHE(isOfficeLinkAvailable, setIsOfficeLinkAvailable)
YV_NUMBER_CACHE(isShowShareLinkMenu, setIsShowShareLinkMenu)
YV_NUMBER_CACHE(specialSwitchForGroupFolder, setSpecialSwitchForGroupFolder)
YV_NUMBER_CACHE(useOfficeLink, setUseOfficeLink)
#undef YV_NUMBER_CACHE

std::shared_ptr<const void> YVMergeBase::lockRecord() const
{
    return readExtra(&Extra::lockRecord);
}

void YVMergeBase::setLockRecord(std::shared_ptr<const void> value)
{
    std::lock_guard lock(YVNodeLocks::forNode(this));
    if (value || extra_)
        extraLocked().lockRecord.swap(value);
}

std::optional<std::string> YVMergeBase::rootPathFor(std::int64_t) const
{
    return std::nullopt;
}

std::optional<std::string> YVMergeBase::getFullPath(std::int64_t position) const
{
    return getFullPath(static_cast<YVExistPosition>(position));
}

std::optional<std::string> YVMergeBase::getFullPath(YVExistPosition position) const
{
    const auto side = static_cast<std::int64_t>(position);
    if (isRoot()) {
        if (side != kLocal && side != kServer)
            return std::string();
        return rootPathFor(side).value_or(std::string());
    }
    std::vector<PathPiece> reversed;
    reversed.reserve(kUsualDepth);
    if (YVNodeText own = texts(); !own.name().empty())
        reversed.push_back({std::move(own), std::nullopt});
    for (auto ancestor = parent(); ancestor; ancestor = ancestor->parent()) {
        if (ancestor->isRoot()) {
            const auto head = side == kLocal || side == kServer ? ancestor->rootPathFor(side) : std::nullopt;
            return joinComponents(head.value_or(std::string()), reversed);
        }
        YVNodeText ancestorName = ancestor->texts();
        if (ancestorName.name().empty())
            continue;
        // A folder whose local rename is pending still stands on disk under its earlier name.
        auto earlier = ancestor->syncJob() == static_cast<std::int64_t>(YVSyncJob::RenameLocal) ? ancestor->orgName()
                                                                                                : std::nullopt;
        reversed.push_back({std::move(ancestorName), std::move(earlier)});
    }
    return std::nullopt;
}

std::optional<std::string> YVMergeBase::localPathIn(const YVMergeFolder& folder, std::string_view folderPath) const
{
    if (isRoot() || folder.isRoot() || folder.syncJob() == static_cast<std::int64_t>(YVSyncJob::RenameLocal) ||
        parent().get() != &folder)
        return getFullPath(YVExistPosition::Local);
    // As joinComponents joins the walk's pieces, with the folder's path as the head.
    folderPath = withoutTrailingSlashes(folderPath);
    const YVNodeText own = texts();
    std::string path;
    path.reserve(folderPath.size() + 1 + own.name().size());
    path += folderPath;
    if (!own.name().empty())
        appendComponent(path, own.name());
    return path;
}

std::string YVMergeBase::getRelativePath() const
{
    if (isRoot())
        return "/";
    std::vector<PathPiece> reversed;
    reversed.reserve(kUsualDepth);
    if (YVNodeText own = texts(); !own.name().empty())
        reversed.push_back({std::move(own), std::nullopt});
    for (auto ancestor = parent(); ancestor && !ancestor->isRoot(); ancestor = ancestor->parent()) {
        if (YVNodeText ancestorName = ancestor->texts(); !ancestorName.name().empty())
            reversed.push_back({std::move(ancestorName), std::nullopt});
    }
    return joinComponents(std::string("/"), reversed);
}

std::uint16_t YVMergeBase::getFinderIconState() const
{
    switch (storeState()) {
    case 1:
        return 4;
    case 2:
        return 2;
    case 3:
        return 1;
    default:
        return 0;
    }
}

bool YVMergeBase::isLink() const
{
    const auto property = sharePropery();
    return property && property->linkShare().has_value();
}

bool YVMergeBase::isReadOnly() const
{
    if (const auto property = sharePropery(); property && property->memberShare() && property->memberShare()->isRoot())
        return property->memberShare()->isReadOnly();
    const auto folder = parent();
    if (folder && folder->isReadOnly())
        return true;
    if (readOnly())
        return true;
    if (!folder)
        return false;
    const auto parentPath = folder->getFullPath(YVExistPosition::Local);
    return parentPath && YVTreeNodeServices::shared().isSetReadOnlyAttrForPath(*parentPath);
}
