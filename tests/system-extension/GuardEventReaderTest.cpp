// The reading loop of the guard's fanotify groups, without the kernel: a pipe carries event records laid out
// as the kernel lays them out, names padded to 4 bytes only. Any user.
#include "system-extension/FanotifyEventReader.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct SeenEvent
{
    std::uint64_t mask;
    std::int32_t pid;
    std::uint32_t length;
    std::vector<char> info;
    bool aligned;
};

// One event record: its metadata and `infoLength` bytes of information after it, each byte its own value.
std::vector<char> eventRecord(std::uint64_t mask, std::int32_t pid, std::uint32_t infoLength)
{
    fanotify_event_metadata metadata{};
    metadata.event_len = FAN_EVENT_METADATA_LEN + infoLength;
    metadata.vers = FANOTIFY_METADATA_VERSION;
    metadata.metadata_len = FAN_EVENT_METADATA_LEN;
    metadata.mask = mask;
    metadata.fd = -1;
    metadata.pid = pid;
    std::vector<char> bytes(metadata.event_len);
    std::memcpy(bytes.data(), &metadata, sizeof metadata);
    for (std::uint32_t i = 0; i < infoLength; ++i)
        bytes[FAN_EVENT_METADATA_LEN + i] = static_cast<char>(pid + i);
    return bytes;
}

// Records whose lengths are multiples of 4 but not of 8 leave the ones after them misaligned: each still
// reaches the handler whole, at an address its members may be read at.
TEST(GuardEventReader, EveryRecordArrivesWholeAndAlignedWhateverThePaddingBeforeIt)
{
    const struct
    {
        std::uint64_t mask;
        std::int32_t pid;
        std::uint32_t infoLength;
    } cases[] = {{FAN_CREATE, 101, 4}, {FAN_DELETE, 102, 12}, {FAN_RENAME, 103, 0}, {FAN_OPEN_PERM, 104, 8},
                 {FAN_CREATE, 105, 20}};
    std::vector<char> stream;
    for (const auto& each : cases) {
        const auto bytes = eventRecord(each.mask, each.pid, each.infoLength);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(wake, 0);
    ASSERT_EQ(::write(pipe[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));

    std::mutex mutex;
    std::vector<SeenEvent> seen;
    std::atomic<bool> stopping{false};
    std::thread reader([&] {
        readFanotifyEvents(pipe[0], wake, stopping, [&](const fanotify_event_metadata& event) {
            const auto* bytes = reinterpret_cast<const char*>(&event);
            const bool aligned = reinterpret_cast<std::uintptr_t>(&event) % alignof(fanotify_event_metadata) == 0;
            std::lock_guard lock(mutex);
            seen.push_back({event.mask, event.pid, event.event_len,
                            std::vector<char>(bytes + event.metadata_len, bytes + event.event_len), aligned});
        });
    });
    const bool allSeen = yvtest::waitFor([&] {
        std::lock_guard lock(mutex);
        return seen.size() >= std::size(cases);
    });
    stopping = true;
    const std::uint64_t one = 1;
    EXPECT_EQ(::write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    reader.join();
    ::close(pipe[0]);
    ::close(pipe[1]);
    ::close(wake);

    ASSERT_TRUE(allSeen);
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        const auto expected = eventRecord(cases[i].mask, cases[i].pid, cases[i].infoLength);
        EXPECT_EQ(seen[i].mask, cases[i].mask);
        EXPECT_EQ(seen[i].pid, cases[i].pid);
        EXPECT_EQ(seen[i].length, expected.size());
        EXPECT_EQ(seen[i].info, std::vector<char>(expected.begin() + FAN_EVENT_METADATA_LEN, expected.end()));
        EXPECT_TRUE(seen[i].aligned);
    }
}

} // namespace
