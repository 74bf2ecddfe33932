/*
 * Packs the texts of a record end to end into a shared block: path, resource key, time, then name
 * and parent path where needed. The row keeps one pointer and the lengths, and its accessors sum
 * the lengths before a text to find it. add() and the accessors must therefore agree on the order.
 * Blocks stay in place when the row list grows, so the pointers hold until clear().
 */
#include "app/synctree/build/YVLoadRows.h"

#include <algorithm>
#include <cstring>

namespace {

std::string_view lastComponent(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parentOf(std::string_view path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    // The parent of "/a" is "/", that of "a/b" is "a"; a path without a slash has an empty one.
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

char* copied(char* to, std::string_view text)
{
    // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!text.empty())
        std::memcpy(to, text.data(), text.size());
    return to + text.size();
}

} // namespace

std::string_view YVLoadRows::Row::fileName() const
{
    return nameSize_ == kFromPath ? lastComponent(relativePath()) : ownText(0, nameSize_);
}

std::string_view YVLoadRows::Row::parentPath() const
{
    if (parentSize_ == kFromPath)
        return parentOf(relativePath());
    // An own parent path follows the own name, if there is one. kFromPath is a marker and not a
    // length, so it must not be used as an offset.
    return ownText(nameSize_ == kFromPath ? 0 : nameSize_, parentSize_);
}

void YVLoadRows::add(const YVFileInformationDB& record)
{
    const std::string_view path = record.relativePath();
    // For path "docs/a.txt" with name "a.txt" and parent "docs", neither text is stored again. An
    // own name that is empty gets length 0, which differs from kFromPath and so comes back empty.
    const bool ownName = record.fileName() != lastComponent(path);
    const bool ownParent = record.parentPath() != parentOf(path);
    const std::size_t size = path.size() + record.resourceKey.size() + record.fileTime.size() +
                             (ownName ? record.fileName().size() : 0) + (ownParent ? record.parentPath().size() : 0);
    Row& row = rows_.emplace_back();
    char* text = place(size);
    row.text_ = text;
    char* at = copied(text, path);
    at = copied(at, record.resourceKey);
    at = copied(at, record.fileTime);
    if (ownName)
        at = copied(at, record.fileName());
    if (ownParent)
        copied(at, record.parentPath());
    row.pathSize_ = static_cast<std::uint32_t>(path.size());
    row.keySize_ = static_cast<std::uint32_t>(record.resourceKey.size());
    row.timeSize_ = static_cast<std::uint32_t>(record.fileTime.size());
    row.nameSize_ = ownName ? static_cast<std::uint32_t>(record.fileName().size()) : Row::kFromPath;
    row.parentSize_ = ownParent ? static_cast<std::uint32_t>(record.parentPath().size()) : Row::kFromPath;
    row.id = record.ID;
    row.systemFileNumber = record.systemFileNumber;
    row.fileSize = record.fileSize;
    row.isFolder = record.isFolder;
    row.isLocked = record.isLocked;
    row.storeState = record.storeState;
    row.syncInfoType = record.syncInfoType;
    row.virusType = record.virusType;
    row.uploadCount = record.uploadCount;
    row.revision = record.revision;
}

void YVLoadRows::clear()
{
    // Swapping with empty vectors releases the memory, which clear() on them would not have to do.
    // Views taken from the rows end here.
    std::vector<Row>().swap(rows_);
    std::vector<std::unique_ptr<char[]>>().swap(blocks_);
    blockFree_ = 0;
    blockEnd_ = nullptr;
}

YVFileInformationDB YVLoadRows::record(const Row& row)
{
    YVFileInformationDB record;
    record.ID = row.id;
    record.fileTime = row.fileTime();
    record.resourceKey = row.resourceKey();
    record.systemFileNumber = row.systemFileNumber;
    record.fileSize = row.fileSize;
    record.isFolder = row.isFolder;
    record.isLocked = row.isLocked;
    record.storeState = row.storeState;
    record.syncInfoType = row.syncInfoType;
    record.virusType = row.virusType;
    record.uploadCount = row.uploadCount;
    record.revision = row.revision;
    // Stored already decomposed: set again they stay as they are.
    record.setFileName(row.fileName());
    record.setRelativePath(row.relativePath());
    record.setParentPath(row.parentPath());
    return record;
}

// Room for one row's texts; a row longer than a block gets a block of its own.
char* YVLoadRows::place(std::size_t size)
{
    // What is left of the previous block stays unused. With 100 bytes free, a row of 300 opens a
    // block of 262144 and leaves 261844; a row of 300000 gets a block of exactly that size, with
    // nothing left for the next. A row without any text, added before there is a block, gets a
    // null pointer and writes nothing.
    if (size > blockFree_) {
        const std::size_t blockSize = std::max(size, kBlockSize);
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize));
        blockEnd_ = blocks_.back().get();
        blockFree_ = blockSize;
    }
    char* at = blockEnd_;
    blockEnd_ += size;
    blockFree_ -= size;
    return at;
}
