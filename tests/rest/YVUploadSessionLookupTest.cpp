// The part upload's host-name lookup: bounded by the connect time-out and ended by close().
#include "app/rest/YVUploadSessionConnect.h"
#include "platform/http/NetworkError.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace Code = platform::NetworkErrorCode;

// A lookup that hangs until released (a resolver that never answers).
struct LookupStallGate
{
    // Guards open and calls, which the lookup's thread and the test's thread both touch.
    std::mutex mutex;
    std::condition_variable released;
    // Goes from false to true once and is not reset, so a lookup that arrives after release()
    // returns without waiting.
    bool open = false;
    int calls = 0;

    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        released.notify_all();
    }
    int callCount()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// The returned function holds its own shared_ptr to the gate, so a lookup still running after the
// connection or the fixture has gone keeps valid memory.
YVHostLookup stalledLookup(const std::shared_ptr<LookupStallGate>& gate)
{
    return [gate](const char*, const char*, const addrinfo*, addrinfo**) {
        std::unique_lock lock(gate->mutex);
        ++gate->calls;
        // Waiting gives up the mutex, so callCount() and release() can get in while the lookup
        // hangs. The predicate covers a spurious wake-up and a release() that came first.
        gate->released.wait(lock, [&] { return gate->open; });
        return EAI_AGAIN;
    };
}

class YVUploadSessionLookupTest : public ::testing::Test
{
protected:
    // Runs after a failed ASSERT too, so no lookup thread stays blocked on the gate past its test.
    void TearDown() override { gate->release(); }

    YVUploadConnectSettings stalledSettings(std::chrono::milliseconds connectTimeout)
    {
        YVUploadConnectSettings settings;
        settings.connectTimeout = connectTimeout;
        settings.lookup = stalledLookup(gate);
        return settings;
    }

    std::shared_ptr<LookupStallGate> gate = std::make_shared<LookupStallGate>();
};

TEST_F(YVUploadSessionLookupTest, AStalledLookupEndsAtTheConnectTimeout)
{
    YVUploadSessionConnect connection("upload.example", 8080, nullptr, stalledSettings(300ms));
    YVError error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(connection.open(&error));
    EXPECT_EQ(error.code, Code::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The lookup runs on a thread of its own, which a loaded machine may start only after the time-out.
    EXPECT_TRUE(yvtest::waitFor([&] { return gate->callCount() > 0; }));
    // One open() makes one lookup: the time-out does not start another.
    EXPECT_EQ(gate->callCount(), 1);
}

TEST_F(YVUploadSessionLookupTest, CloseEndsAStalledLookupAtOnce)
{
    // Ten minutes is far beyond the 10s wait below, so the connect time-out cannot be what ends
    // open().
    YVUploadSessionConnect connection("upload.example", 8080, nullptr, stalledSettings(10min));
    auto opened = std::async(std::launch::async, [&] {
        YVError error;
        const bool ok = connection.open(&error);
        return std::make_pair(ok, error.code);
    });
    // Calls close() only once the lookup has counted itself, so that it meets a lookup in progress
    // and not an open() yet to begin.
    for (;;) {
        {
            std::lock_guard lock(gate->mutex);
            if (gate->calls > 0)
                break;
        }
        std::this_thread::sleep_for(1ms);
    }
    connection.close();
    ASSERT_EQ(opened.wait_for(10s), std::future_status::ready) << "close must end the wait";
    const auto [ok, code] = opened.get();
    EXPECT_FALSE(ok);
    // Cancelled, not TimedOut, tells the caller that close() ended the wait.
    EXPECT_EQ(code, Code::Cancelled);
}

TEST_F(YVUploadSessionLookupTest, TheLookupsAnswerIsUsedAndItsFailureReported)
{
    // A listener on loopback the injected lookup points at.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero here, so the kernel picks a free port; getsockname below reads it
    // back into address.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections into the backlog, so open() can connect although nothing
    // calls accept.
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    YVUploadConnectSettings settings;
    settings.connectTimeout = 5s;
    settings.lookup = [](const char* host, const char* service, const addrinfo* hints, addrinfo** found) {
        // Only the host is swapped, for a numeric address that needs no name server; service and
        // hints pass through unchanged.
        return std::string(host) == "upload.example" ? ::getaddrinfo("127.0.0.1", service, hints, found) : EAI_NONAME;
    };
    YVUploadSessionConnect reached("upload.example", port, nullptr, settings);
    YVError error;
    EXPECT_TRUE(reached.open(&error)) << error.description();

    YVUploadSessionConnect unknown("nowhere.example", port, nullptr, settings);
    EXPECT_FALSE(unknown.open(&error));
    // The lookup's EAI_NONAME comes out as CannotFindHost, distinct from the time-out and cancel
    // codes above.
    EXPECT_EQ(error.code, Code::CannotFindHost);
    ::close(listener);
}

} // namespace
