/*
 * Connects transfer tests to a private storage service and gives them content whose misplacement
 * can be detected. StorageFixture builds the service, a transport to it and a provider on that
 * transport, then installs the provider in YVNetworkTransfer for the life of one test. A test can
 * write a source with writePatterned, let a transfer run, and compare the result with sameContent,
 * for instance against the path from storedContent. TestFile and RecordingDelegate each guard
 * their state with a mutex, so a test can read them while another thread still reports.
 */
#pragma once

// What the storage-server transfer tests share: a fresh home with a logged-in user, the local drive
// service reached through a provider of the test's own, a file node that keeps what the transfers
// record on it, a finish delegate that counts its reports, and files of generated content.

#include "app/foundation/YVPreferences.h"
#include "app/rest/YVNetworkProvider.h"
#include "app/rest/YVNetworkTransfer.h"
#include "app/serverapi/CallSyncAPIFinishedDelegate.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/synctree/YVMergeFile.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/foundation/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace storagetest {

// A file node that keeps what the transfers set.
class TestFile : public YVMergeFile
{
public:
    std::string name() const override
    {
        std::lock_guard lock(mutex_);
        return name_;
    }
    void setName(const std::string& name) override
    {
        std::lock_guard lock(mutex_);
        name_ = name;
    }
    std::string resourceKey() const override
    {
        std::lock_guard lock(mutex_);
        return resourceKey_;
    }
    void setResourceKey(const std::string& key) override
    {
        std::lock_guard lock(mutex_);
        resourceKey_ = key;
    }
    std::int64_t fileNO() const override
    {
        std::lock_guard lock(mutex_);
        return fileNO_;
    }
    void setFileNO(std::int64_t fileNO) override
    {
        std::lock_guard lock(mutex_);
        fileNO_ = fileNO;
    }
    std::int64_t getSize(YVExistPosition position) const override
    {
        std::lock_guard lock(mutex_);
        // Only the local side is kept; a question about another position gets 0, whatever was
        // recorded.
        return position == YVExistPosition::Local ? localSize_ : 0;
    }
    std::optional<std::chrono::system_clock::time_point> getDate(YVExistPosition position) const override
    {
        std::lock_guard lock(mutex_);
        return position == YVExistPosition::Local ? localDate_ : std::nullopt;
    }
    // Calls with a position of 0 or less are ignored and not counted. The name only fills an empty
    // one, unlike setName, and size and date change only when the position is exactly 1. For
    // example, on a file named "a", a call with "b", size 10 and position 1 keeps "a" and stores
    // 10; a following call with position 2 leaves the 10 alone but raises the count to 2.
    void setFileInfo(const std::string& name, std::int64_t fileSize,
                     std::optional<std::chrono::system_clock::time_point> lastDate, std::int64_t existPos) override
    {
        std::lock_guard lock(mutex_);
        if (existPos <= 0)
            return;
        if (name_.empty())
            name_ = name;
        if (existPos == 1) {
            localSize_ = fileSize;
            localDate_ = lastDate;
        }
        existBits_ |= existPos;
        ++fileInfoCalls_;
    }
    int fileInfoCalls() const
    {
        std::lock_guard lock(mutex_);
        return fileInfoCalls_;
    }

private:
    // Mutable, so that the const getters can lock it too.
    mutable std::mutex mutex_;
    std::string name_;
    std::string resourceKey_;
    std::int64_t fileNO_ = 0;
    // Stays -1 until a local size is recorded, which keeps "never set" apart from an empty file of
    // size 0.
    std::int64_t localSize_ = -1;
    std::optional<std::chrono::system_clock::time_point> localDate_;
    std::int64_t existBits_ = 0;
    int fileInfoCalls_ = 0;
};

// Keeps the reports in the order in which they arrive, with repeats, so a test can tell one finish
// report from two. The node passed along is not kept.
class RecordingDelegate : public CallSyncAPIFinishedDelegate
{
public:
    struct Report
    {
        std::int64_t status;
        std::string method;
    };

    void callAPIFinishedReturnStatus(std::int64_t status, const std::shared_ptr<YVMergeBase>&,
                                     const std::string& CallMethod) override
    {
        std::lock_guard lock(mutex_);
        reports_.push_back({status, CallMethod});
    }
    // Returns a copy made under the lock, so the caller can walk it while further reports come in.
    std::vector<Report> reports() const
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

// Writes `size` bytes in which every 8-byte word holds its own offset (`salt` added), so that a part at
// the wrong place or a byte of another version shows; sparse files would hide both.
inline void writePatterned(const std::filesystem::path& path, std::int64_t size, std::uint64_t salt = 0)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The block size is a multiple of 8, so no word straddles two blocks.
    std::vector<char> block(1 << 20);
    for (std::int64_t at = 0; at < size; at += static_cast<std::int64_t>(block.size())) {
        for (std::size_t word = 0; word < block.size(); word += 8) {
            // The offset counts from the start of the file, not of the block: with salt 0 the
            // first word of the second block holds 1048576.
            const std::uint64_t value = static_cast<std::uint64_t>(at) + word + salt;
            // Copied as bytes because a char buffer may not be accessed as a 64-bit integer
            // directly.
            std::memcpy(block.data() + word, &value, 8);
        }
        // The last block is cut to what is left: a size of 1048580 writes one full block and then
        // 4 bytes. A size of 0 never enters the loop and leaves an empty file.
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(size - at, block.size())));
    }
}

// Compares block by block, so large files are never held in memory whole. A file that cannot be
// opened makes the answer false, even if both are missing.
inline bool sameContent(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    if (!left || !right)
        return false;
    std::vector<char> x(1 << 20);
    std::vector<char> y(1 << 20);
    for (;;) {
        left.read(x.data(), static_cast<std::streamsize>(x.size()));
        right.read(y.data(), static_cast<std::streamsize>(y.size()));
        // Differing counts reveal differing lengths, and only the bytes really read are compared,
        // as the rest of the buffers may be left from the block before.
        if (left.gcount() != right.gcount() || std::memcmp(x.data(), y.data(), left.gcount()) != 0)
            return false;
        // A short read puts the stream in a failed state, so the next read yields 0 bytes. Two
        // equal 3-byte files therefore match in the first pass and end here in the second; two
        // empty files end here at once.
        if (left.gcount() == 0)
            return true;
    }
}

// A logged-in user's home, the local drive service and a provider on a transport that reaches it.
class StorageFixture : public ::testing::Test
{
protected:
    StorageFixture()
        : service_(yvtest::LocalDriveServiceOptions{home_.root() / "service"}), transport_(service_.httpSettings()),
          provider_(transport_, YVNetworkSession({[] { return std::string("KaltoPemraDrive-Pemra/3.2 (OSX 12; pc)"); },
                                                  [] { return std::string("GUID-7"); }}))
    {
        YVPreferences::setUserIDNum("1001");
        std::filesystem::create_directories(YVPreferences::newPersonalLogDirectory());
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}});
        YVNetworkTransfer::setProvider(&provider_);
    }
    // This body runs before the members are destroyed, so the raw pointer to provider_ is
    // withdrawn while the provider still exists.
    ~StorageFixture() override
    {
        YVNetworkTransfer::setProvider(nullptr);
        YVLoginCookieManager::clearCookies();
    }

    yvtest::DriveServiceControl& control() { return service_.control(); }
    nlohmann::json storage() { return control().get("/storage"); }
    void setKnobs(const nlohmann::json& knobs) { control().post("/storage", knobs); }
    std::filesystem::path storedContent(const std::string& key) const
    {
        return service_.dataFolder() / "content" / key;
    }

    // The order of these four members matters: the service takes its folder from home_, the
    // transport its settings from service_, and the provider is built on transport_. Destruction
    // runs the other way round, so none outlives what it was built from.
    yvtest::TestHome home_;
    yvtest::LocalDriveService service_;
    platform::HttpTransport transport_;
    YVNetworkProvider provider_;
};

} // namespace storagetest
