/*
 * Keeps a size, a date and a content revision for the sides of a file, and decides from them
 * whether two sides hold the same content. Each per-side accessor turns its position into an array
 * index with sideIndex() and ignores a position that is not a single side. setFileInfo() fills one
 * side in a single call, while isSame() compares size and whole second first and then the
 * revisions. The values are atomics that are read and written one by one, without a lock.
 */
#include "app/synctree/YVMergeFile.h"

#include "platform/core/BlockPool.h"

#include <charconv>

namespace {

// `none` stands for a missing date; the callers pass kNoDate, which getDate() turns back into an
// empty optional.
std::int64_t toNanoseconds(const std::optional<YVMergeFile::Date>& date, std::int64_t none)
{
    if (!date)
        return none;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(date->time_since_epoch()).count();
}

} // namespace

// Keeps the file node with its shared-pointer block in 120 bytes: one block of the pool (a 128-byte chunk
// where the heap holds it, as under the sanitizers).
static_assert(sizeof(void*) != 8 || sizeof(YVMergeFile) <= 104, "a file node outgrew its 120 bytes");

std::shared_ptr<YVMergeFile> YVMergeFile::make()
{
    // allocate_shared puts the node and its reference counts in one allocation, which is the block
    // taken from the pool.
    return std::allocate_shared<YVMergeFile>(platform::BlockPoolAllocator<YVMergeFile>());
}

YVMergeFile::YVMergeFile()
{
    // Zeroed fields would read as the real date 1970-01-01, so each side starts with the marker
    // for no date.
    for (auto& date : dates_)
        date.store(kNoDate, std::memory_order_relaxed);
}

YVMergeFile::~YVMergeFile() = default;

// Positions are single bits: 1, 2 and 4 give the indexes 0, 1 and 2. A combination such as 3 is no
// side and gives -1.
int YVMergeFile::sideIndex(std::int64_t position)
{
    switch (position) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    default:
        return -1;
    }
}

void YVMergeFile::setFileInfo(const std::string& name, std::int64_t fileSize, std::optional<Date> lastDate,
                              std::int64_t existPos)
{
    if (existPos <= 0)
        return;
    // A name that is already there is kept, so a later side cannot rename the node through this
    // call.
    if (this->name().empty())
        setName(name);
    if (sideIndex(existPos) < 0)
        return;
    setSize(fileSize, existPos);
    setDate(lastDate, existPos);
    setExistPos(existPos, true);
}

void YVMergeFile::setFileInfo(const std::string& name, const std::optional<std::string>& resourceNo,
                              std::int64_t fileSize, std::optional<Date> lastDate, std::int64_t existPos)
{
    if (existPos <= 0)
        return;
    setFileInfo(name, fileSize, lastDate, existPos);
    if (!resourceNo) {
        setResourceNo(0);
        return;
    }
    std::int64_t number = 0;
    const char* end = resourceNo->data() + resourceNo->size();
    // The whole text has to be a number: "42" is stored, while "42a" or an empty text leaves the
    // earlier resource number in place.
    if (const auto [ptr, ec] = std::from_chars(resourceNo->data(), end, number); ec == std::errc() && ptr == end)
        setResourceNo(number);
}

std::optional<YVMergeFile::Date> YVMergeFile::getDate(YVExistPosition position) const
{
    const int index = sideIndex(static_cast<std::int64_t>(position));
    if (index < 0)
        return std::nullopt;
    const std::int64_t value = dates_[index].load(std::memory_order_relaxed);
    if (value == kNoDate)
        return std::nullopt;
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(value)));
}

std::int64_t YVMergeFile::getSize(YVExistPosition position) const
{
    const int index = sideIndex(static_cast<std::int64_t>(position));
    return index < 0 ? 0 : sizeAt(index);
}

void YVMergeFile::setSize(std::int64_t size, std::int64_t position)
{
    if (const int index = sideIndex(position); index >= 0)
        storeNarrow(sizes_[index], sizeSlot(index), size);
}

void YVMergeFile::setDate(std::optional<Date> date, std::int64_t position)
{
    if (const int index = sideIndex(position); index >= 0)
        dates_[index].store(toNanoseconds(date, kNoDate), std::memory_order_relaxed);
}

// Takes array indexes, not positions. Dates of 1.1 s and 1.9 s count as the same second, 1.9 s and
// 2.0 s do not.
bool YVMergeFile::sameSizeAndSecond(int a, int b) const
{
    // Whole seconds, the fraction dropped towards zero; no date counts as 0.
    const auto seconds = [this](int index) {
        const std::int64_t value = dates_[index].load(std::memory_order_relaxed);
        return value == kNoDate ? 0 : value / 1'000'000'000;
    };
    return seconds(a) == seconds(b) && sizeAt(a) == sizeAt(b);
}

bool YVMergeFile::isSame(std::int64_t position, std::int64_t with) const
{
    const int a = sideIndex(position);
    const int b = sideIndex(with);
    if (a < 0 || b < 0 || !sameSizeAndSecond(a, b))
        return false;
    // Two edits of the same size within one second differ only by their revision.
    const std::int64_t first = revision(position);
    const std::int64_t second = revision(with);
    // A revision of 0 is unknown and cannot prove a difference. Say an unedited local side has the
    // synced revision 7: a server side of equal size and second is the same at revision 7 or 0,
    // but not at 8.
    return first == 0 || second == 0 || first == second;
}

std::int64_t YVMergeFile::revision(std::int64_t position) const
{
    const int index = sideIndex(position);
    if (index < 0)
        return 0;
    if (index == 0) {
        const int synced = sideIndex(4);
        // The local side has no slot of its own. While its size and second match the synced side
        // it borrows that side's revision; once an edit changes either, it reads 0.
        return sameSizeAndSecond(0, synced) ? loadNarrow(revisions_[1], revisionSlot(1)) : 0;
    }
    return loadNarrow(revisions_[index - 1], revisionSlot(index - 1));
}

void YVMergeFile::setRevision(std::int64_t revision, std::int64_t position)
{
    // Index 0, the local side, is refused because its revision is derived. The server and synced
    // sides use the slots 0 and 1, and a negative revision is stored as 0, unknown.
    if (const int index = sideIndex(position); index > 0)
        storeNarrow(revisions_[index - 1], revisionSlot(index - 1), revision < 0 ? 0 : revision);
}

std::int64_t YVMergeFile::getVirusTypeByStringValue(const std::optional<std::string>& value)
{
    if (value == "detected")
        return 1;
    if (value == "checking")
        return 2;
    return 0;
}

std::uint16_t YVMergeFile::getFinderIconState() const
{
    // The order sets the priority: a detected file that is also restricted shows 4096. The value
    // 2, still checking, does not count here and falls through to the next tests.
    if (virusType() == 1)
        return 4096;
    if (isRestirctedFile())
        return 256;
    return YVMergeBase::getFinderIconState();
}

std::shared_ptr<const YVFileLockDetailInfo> YVMergeFile::fileLockInfo() const
{
    // The cast is unchecked, so the base's lock record must hold a YVFileLockDetailInfo, as
    // setFileLockInfo() stores it.
    return std::static_pointer_cast<const YVFileLockDetailInfo>(lockRecord());
}

void YVMergeFile::setFileLockInfo(std::shared_ptr<const YVFileLockDetailInfo> value)
{
    setLockRecord(std::move(value));
}
