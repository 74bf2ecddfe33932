#pragma once

#include "app/synctree/YVMergeBase.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct YVFileLockDetailInfo;

// The file node of the merged tree: a size and a modification date for each side (local, server, last
// synced), the malware verdict, lock and restriction flags and the lock record.
class YVMergeFile : public YVMergeBase
{
public:
    using Date = std::chrono::system_clock::time_point;

    YVMergeFile();
    ~YVMergeFile() override;
    // A new node, kept with its shared-pointer block in the pool of long-lived blocks: a tree's file nodes,
    // made while a sync's buffers come and go, then sit together rather than between those buffers.
    static std::shared_ptr<YVMergeFile> make();

    // For a position above 0: sets the name when the node has none, then for position 1, 2 or 4 stores
    // the size and date of that side and sets its existence bit.
    virtual void setFileInfo(const std::string& name, std::int64_t fileSize, std::optional<Date> lastDate,
                             std::int64_t existPos);
    // The same, and the server's resource number: nothing clears it, a number (or numeric text) is kept.
    void setFileInfo(const std::string& name, const std::optional<std::string>& resourceNo, std::int64_t fileSize,
                     std::optional<Date> lastDate, std::int64_t existPos);

    // The date of a side; nothing for any other position.
    virtual std::optional<Date> getDate(YVExistPosition position) const;
    std::optional<Date> getDate(std::int64_t position) const { return getDate(static_cast<YVExistPosition>(position)); }
    // The size of a side; 0 for any other position.
    virtual std::int64_t getSize(YVExistPosition position) const;
    std::int64_t getSize(std::int64_t position) const { return getSize(static_cast<YVExistPosition>(position)); }
    // Store one side's value without touching the existence bits; any other position changes nothing.
    void setSize(std::int64_t size, std::int64_t position);
    void setDate(std::optional<Date> date, std::int64_t position);
    // YES when both sides have the same size and the same whole second (fractions dropped, no date 0),
    // and their content revisions, where both are known, are the same.
    bool isSame(std::int64_t position, std::int64_t with) const;

    // The server's content revision of the server side (2) or of the last synced one (4); 0 when not
    // known. The local side (1) holds the last synced revision while its size and date are the synced
    // ones, else none: an edit makes content no server revision has.
    std::int64_t revision(std::int64_t position) const;
    std::int64_t revision(YVExistPosition position) const { return revision(static_cast<std::int64_t>(position)); }
    // Stores the revision of the server or last synced side; any other position changes nothing.
    void setRevision(std::int64_t revision, std::int64_t position);
    void setRevision(std::int64_t value, YVExistPosition position)
    {
        setRevision(value, static_cast<std::int64_t>(position));
    }

    // 1 for "detected", 2 for "checking", 0 for anything else.
    static std::int64_t getVirusTypeByStringValue(const std::optional<std::string>& value);
    // 4096 for malware, else 256 when restricted, else the badge of the store state.
    std::uint16_t getFinderIconState() const override;

    // 0 none, 1 detected, 2 checking.
    virtual std::int64_t virusType() const { return virusType_.load(std::memory_order_relaxed); }
    void setVirusType(std::int64_t value)
    {
        virusType_.store(static_cast<std::int8_t>(value), std::memory_order_relaxed);
    }
    virtual bool isLocked() const { return flag(kIsLocked); }
    void setIsLocked(bool value) { setFlag(kIsLocked, value); }
    bool isRestirctedFile() const { return flag(kIsRestirctedFile); }
    void setIsRestirctedFile(bool value) { setFlag(kIsRestirctedFile, value); }
    // The lock record; kept as given. Replaced whole.
    std::shared_ptr<const YVFileLockDetailInfo> fileLockInfo() const;
    void setFileLockInfo(std::shared_ptr<const YVFileLockDetailInfo> value);

private:
    // Index of a side in the arrays below; -1 for any other position.
    static int sideIndex(std::int64_t position);

    static Wide sizeSlot(int index) { return static_cast<Wide>(static_cast<int>(Wide::LocalSize) + index); }
    static Wide revisionSlot(int index) { return static_cast<Wide>(static_cast<int>(Wide::ServerRevision) + index); }
    std::int64_t sizeAt(int index) const { return loadNarrow(sizes_[index], sizeSlot(index)); }

    // Sizes of the local, server and last-synced sides and revisions of the server and last synced sides:
    // values from 0 to 2^32 - 2 (sizes below 4 GiB) in 32 bits, any other in the side record. First, where
    // they fill the end of the node's own fields.
    std::array<std::atomic<std::uint32_t>, 3> sizes_{};
    std::array<std::atomic<std::uint32_t>, 2> revisions_{};
    // Dates of the same three sides: nanoseconds since 1970; kNoDate marks none.
    static constexpr std::int64_t kNoDate = INT64_MIN;
    std::array<std::atomic<std::int64_t>, 3> dates_{};

    bool sameSizeAndSecond(int a, int b) const;
};
