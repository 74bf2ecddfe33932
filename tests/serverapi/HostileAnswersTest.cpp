// How the clients end a call that a misbehaving server spoils or drags out: the typed request core, the
// older client's call frame and the part upload, each against every way of misbehaving. Each call ends
// with its error within its bound and leaves no connection open.
#include "app/rest/YVFileInfo.h"
#include "app/rest/YVNetworkProvider.h"
#include "app/rest/YVUploadManager.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVLoginManager.h"
#include "platform/http/HttpTransport.h"
#include "tests/drive-service/HostileServer.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

using namespace std::chrono_literals;
using yvtest::HostileMode;
using Clock = std::chrono::steady_clock;

constexpr const char* kHostileDriveHost = "drive-api.kaltopemra.example";
constexpr const char* kUploadHost = "upload.kaltopemra.example";
// The callers' bounds, shrunk for the test.
constexpr auto kBound = 1500ms;
// What ending a call may take beyond its bound (cancelling, closing).
constexpr auto kSlack = 3s;
// How long the server's side of a connection may take to see the client's close.
constexpr auto kCloseSeen = 2s;

const HostileMode kModes[] = {HostileMode::TruncatedBody, HostileMode::EndlessTrickle, HostileMode::EndlessHeaders,
                              HostileMode::LateAnswer, HostileMode::DeepNesting};

// An item-information request of the typed drive target.
struct ItemTarget : YVApiTargetType
{
    YVApiTargetKind targetKind() const override { return YVApiTargetKind::SyncApi; }
    std::string baseURL() const override
    {
        std::string url = "https://";
        url += kHostileDriveHost;
        return url;
    }
    std::string path() const override { return "/service/rl/3/file/get"; }
    platform::HttpMethod method() const override { return platform::HttpMethod::Get; }
    YVTargetTask task() const override { return YVTargetTask::query({{"resourceKey", std::string("root")}}); }
    platform::HttpHeaders headers() const override { return {}; }
    std::int64_t apiRetryTimes() const override { return 1; }
};

class HostileAnswersTest : public ::testing::TestWithParam<HostileMode>
{
protected:
    HostileAnswersTest()
    {
        server_.setMode(GetParam());
        platform::HttpSettings settings;
        settings.caBundle = server_.caCert();
        settings.connectTo = {{"", 0, "127.0.0.1", static_cast<unsigned>(server_.port())}};
        platform::HttpTransport::shared().setSettings(settings);
        YVServerDataModel::setBlockingWaitBound(kBound);
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}});
    }

    ~HostileAnswersTest() override
    {
        YVServerDataModel::setBlockingWaitBound(std::nullopt);
        YVLoginCookieManager::clearCookies();
        platform::HttpTransport::shared().setSettings({});
    }

    // Runs the call; it must end within `bound` (and the slack), reach the server and close its connection.
    template <class Call> void expectEndsWithin(std::chrono::milliseconds bound, Call&& call)
    {
        const int before = server_.requestCount();
        const auto began = Clock::now();
        call();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
        EXPECT_LT(took, bound + kSlack) << "the call took " << took.count() << " ms";
        EXPECT_GT(server_.requestCount(), before) << "the request never reached the server";
        EXPECT_TRUE(server_.waitUntilNoConnection(kCloseSeen))
            << server_.openConnections() << " connection(s) still open after the call returned";
    }

    yvtest::TestHome home_;
    yvtest::TempDir data_{"yv-hostile"};
    yvtest::HostileServer server_{yvtest::HostileServerOptions::in(data_.path() / "tls")};
};

} // namespace

TEST_P(HostileAnswersTest, TypedRequestsEndWithTheirErrorWithinTheirBound)
{
    YVNetworkProvider provider(platform::HttpTransport::shared(), YVNetworkSession());
    provider.setBlockingWaitBound(kBound);
    const auto target = std::make_shared<ItemTarget>();
    // One re-send: two attempts share the bound of two. A deeply nested answer arrives whole, so it is the
    // decoding of the envelope that must refuse it.
    expectEndsWithin(2 * kBound, [&] { EXPECT_FALSE(provider.request<YVFileInfo>(target, "0").ok()); });
}

TEST_P(HostileAnswersTest, OlderClientCallsEndWithTheirErrorWithinTheirBound)
{
    expectEndsWithin(kBound, [] { EXPECT_FALSE(YVServerDataModel::getServerTime()); });
}

TEST_P(HostileAnswersTest, PartUploadsEndWithTheirErrorWithinTheirBound)
{
    const auto file = data_.path() / "part.bin";
    std::ofstream(file, std::ios::binary) << std::string(100000, 'p');
    YVPartUploadSettings settings;
    settings.connect.caBundle = server_.caCert();
    settings.connect.connectTo = {{"", 0, "127.0.0.1", static_cast<unsigned>(server_.port())}};
    settings.connect.tlsPorts = {server_.port()};
    settings.connect.connectTimeout = kBound;
    settings.connect.ioTimeout = kBound;
    YVLoginManager::defaultManager().setCmsInfo(
        {{"serverdomain", kUploadHost}, {"serverport", std::to_string(server_.port())}});
    const auto manager = YVUploadManager::create(std::move(settings));
    const nlohmann::json parts =
        nlohmann::json::array({{{"instance-id", 1}, {"start-offset", 0}, {"size-to-write", 100000}}});

    std::vector<bool> failed;
    std::mutex mutex;
    // The part's own waits (connection, sending, the answer) each end within the I/O bound.
    expectEndsWithin(3 * kBound, [&] {
        manager->beginCheck({{"toParentKey", "root"},
                             {"resourceName", "part.bin"},
                             {"resourceSize", "100000"},
                             {"serverIp", "127.0.0.1"},
                             {"parallelkey", "PK1"}},
                            file.string(), parts);
        manager->setUploadTackCallBack([&](std::shared_ptr<const nlohmann::json>, std::optional<YVError>, bool bad) {
            std::lock_guard lock(mutex);
            failed.push_back(bad);
        });
        manager->waitUploadFinish();
    });
    YVLoginManager::defaultManager().clear();
    std::lock_guard lock(mutex);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0]);
}

INSTANTIATE_TEST_SUITE_P(EveryMisbehaviour, HostileAnswersTest, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<HostileMode>& info) {
                             std::string name = yvtest::hostileModeName(info.param);
                             std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                             return name;
                         });

TEST(HostileTransport, ATrickleBelowTheSpeedFloorEndsAsAnIdleTimeOut)
{
    yvtest::TempDir folder("yv-trickle");
    yvtest::HostileServer server(yvtest::HostileServerOptions::in(folder.path()));
    server.setMode(HostileMode::EndlessTrickle);
    platform::HttpTransport transport(platform::HttpSettings{server.caCert(), {}});
    platform::HttpRequest request;
    request.url = "https://localhost:" + std::to_string(server.port()) + "/service/sync/getServerTime";
    request.idleTimeout = 2s;

    const auto began = Clock::now();
    const auto result = transport.perform(request);

    EXPECT_LT(Clock::now() - began, request.idleTimeout + kSlack);
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(result.error->isNetwork(platform::NetworkErrorCode::TimedOut)) << result.error->description;
    EXPECT_TRUE(server.waitUntilNoConnection(kCloseSeen));
}
