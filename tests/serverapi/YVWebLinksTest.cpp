// The web links: the mail and lock-information pages built from the merged tree, and opening a page
// through the transfer-by-code page of the local drive service, with a recording URL opener.
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVStringAdditions.h"
#include "app/serverapi/YVAPIFactory.h"
#include "app/serverapi/YVDeployHosts.h"
#include "app/serverapi/YVDomainConfig.h"
#include "app/serverapi/YVMakeUrl.h"
#include "app/serverapi/YVOpenUrlTool.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVLoginManager.h"
#include "app/synctree/YVBuildTreeNodeDelegate.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "platform/http/HttpTransport.h"
#include "platform/process/UrlOpener.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <mutex>

namespace {

// Path of the service call that hands out transfer codes; tests count the requests to it and put
// faults on it.
const std::string kWebLinkTransfer = "/a/login/transfer/getCode";

// The constant answers describe a completely cached tree and a running engine. The completion
// callbacks do nothing because the fixture installs a tree it builds by hand.
struct WebLinkTreeDelegate : YVBuildTreeNodeDelegate
{
    void buildTreeCompleted(const std::shared_ptr<YVMergeRootFolder>&) override {}
    void buildTreeFailed(std::int64_t, const std::optional<std::string>&, const std::optional<YVError>&) override {}
    std::string buildTreeWithRootPath() override { return {}; }
    bool isFinishCacheTreeForSync() override { return true; }
    bool isSyncEngineRunning() override { return true; }
};

// Records the pages handed to the browser.
class RecordingOpener
{
public:
    RecordingOpener()
    {
        // The opener is shared by the whole process and the callback captures this, so only one
        // recorder is in effect at a time. Returning true reports the page as opened.
        platform::UrlOpener::setOpener([this](const std::string& url) {
            std::lock_guard lock(mutex_);
            urls_.push_back(url);
            changed_.notify_all();
            return true;
        });
    }
    // Takes out the callback that points to this object before the mutex and the list it uses go
    // away.
    ~RecordingOpener() { platform::UrlOpener::setOpener({}); }

    // The first page opened, waiting (bounded) for it.
    std::optional<std::string> awaitFirst()
    {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping, so a page recorded before the wait began is
        // returned at once. After 20 seconds without a page the list is still empty and the caller
        // gets nullopt.
        changed_.wait_for(lock, std::chrono::seconds(20), [this] { return !urls_.empty(); });
        return urls_.empty() ? std::nullopt : std::optional<std::string>(urls_.front());
    }
    // Counts what has arrived so far without waiting, so a test whose page may still be on its way
    // calls awaitFirst before it.
    std::size_t count()
    {
        std::lock_guard lock(mutex_);
        return urls_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> urls_;
};

// Each test gets its own service and folder, but the transport, cookies, login, tree and opener
// are shared by the process. The constructor fills them and the destructor resets them, so that
// one test's login or tree does not reach the next.
class YVWebLinksTest : public ::testing::Test
{
protected:
    YVWebLinksTest() : service_(yvtest::LocalDriveServiceOptions{data_.path() / "service"})
    {
        // Points the shared transport at the local service before a test can send a request.
        platform::HttpTransport::shared().setSettings(service_.httpSettings());
        YVDomainConfig::load(YVDomainConfig::Sources{});
        YVAPIFactory::setupFactory(0);
        // The time zone and language set here are the ones a transfer link is expected to carry,
        // base64 and URL encoded.
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}, {"language", "ko"}, {"timezone", "Asia/Seoul"}});
        YVLoginManager::defaultManager().setLoginInfo(
            {{"cookie", "PEMRA_SES=session-1"}, {"domain", "tenant.example"}});
        buildTree();
    }
    // The body runs while all members still exist, so the tree manager lets go of the delegate and
    // the tree before these are released.
    ~YVWebLinksTest() override
    {
        YVTreeNodeManger::shareManager().setDelegate(nullptr);
        YVTreeNodeManger::shareManager().setTree(nullptr, std::string());
        service_.stop();
        YVLoginCookieManager::clearCookies();
        YVLoginManager::defaultManager().clear();
        platform::HttpTransport::shared().setSettings({});
    }

    // Name, key and lock flag are set before the file joins its parent, so the parent never holds
    // a half-filled node.
    std::shared_ptr<YVMergeFile> addFile(const std::shared_ptr<YVMergeFolder>& parent, const std::string& name,
                                         const std::string& key, bool locked)
    {
        auto file = std::make_shared<YVMergeFile>();
        file->setName(name);
        file->setResourceKey(key);
        file->setIsLocked(locked);
        parent->addSubItem(file);
        return file;
    }

    void buildTree()
    {
        rootPath_ = (data_.path() / "Sync").string();
        // Only the folders are made on disk. The text files exist as tree nodes alone, so their
        // keys and lock states can come only from the tree.
        std::filesystem::create_directories(rootPath_ + "/My Drive.localized/Docs");
        auto root = std::make_shared<YVMergeRootFolder>();
        root->setLocalPath(rootPath_);
        root->setServerPath(std::string("/"));
        auto personal = std::make_shared<YVMergeFolder>();
        personal->setName("My Drive.localized");
        root->addSubItem(personal);
        auto docs = std::make_shared<YVMergeFolder>();
        docs->setName("Docs");
        // The folder has a key of its own, so its absence from a page shows that folders are left
        // out for being folders and not for lacking a key.
        docs->setResourceKey("folder-key");
        personal->addSubItem(docs);
        addFile(personal, "a.txt", "K1", true);
        addFile(personal, "b.txt", "K2", false);
        addFile(personal, "c.txt", "K3", true);
        // Locked but without a key, so that the lock page has to drop it for the missing key
        // alone.
        addFile(personal, "nokey.txt", "", true);
        YVTreeNodeManger::shareManager().setTree(root, rootPath_);
        YVTreeNodeManger::shareManager().setDelegate(delegate_);
    }

    yvtest::DriveServiceControl& control() { return service_.control(); }
    // Absolute local path of an item in the personal folder, in the form the link builders take.
    std::string at(const std::string& name) const { return rootPath_ + "/My Drive.localized/" + name; }

    // Declared before the service because the service's folder is made from its path; members are
    // built in this order and destroyed in reverse.
    yvtest::TempDir data_{"yv-web-links"};
    yvtest::LocalDriveService service_;
    std::string rootPath_;
    std::shared_ptr<WebLinkTreeDelegate> delegate_ = std::make_shared<WebLinkTreeDelegate>();
    RecordingOpener opener_;
};

} // namespace

TEST_F(YVWebLinksTest, PagesListTheKeysOfTheSelectedFiles)
{
    const std::string web = "https://" + std::string(YVDeployHosts::kDriveWebHost);
    // The folder between the two files is skipped and the keys keep the order of the selection.
    EXPECT_EQ(YVMakeUrl::makeSendEmailUrl({at("a.txt"), at("Docs"), at("b.txt")}), web + "/passToMail?key=K1&key=K2");
    // A selection that leaves no file gives no link at all, rather than a page without keys.
    EXPECT_EQ(YVMakeUrl::makeSendEmailUrl({at("Docs"), at("missing.txt")}), std::nullopt);
    EXPECT_EQ(YVMakeUrl::makeSendEmailUrl({}), std::nullopt);

    // b.txt is not locked and nokey.txt has no key, so K1 and K3 remain. They are joined by a
    // vertical bar, which appears as %7C in the link.
    EXPECT_EQ(YVMakeUrl::makeLockInfoUrl({at("a.txt"), at("b.txt"), at("c.txt"), at("nokey.txt")}),
              web + "/forward?cmd=shortcut&page=lockInfo/K1%7CK3");
    EXPECT_EQ(YVMakeUrl::makeLockInfoUrl({at("b.txt"), at("Docs")}), std::nullopt);
}

TEST_F(YVWebLinksTest, FormatsFillTheirPlaceholdersInOrder)
{
    EXPECT_EQ(YVOpenUrlTool::fillFormat("https://drive.%@", {"d.example"}), "https://drive.d.example");
    // Arguments are used from left to right; the third placeholder has none and stays as it is.
    EXPECT_EQ(YVOpenUrlTool::fillFormat("%@-%@-%@", {"a", "b"}), "a-b-%@");
    // An argument without a placeholder is dropped.
    EXPECT_EQ(YVOpenUrlTool::fillFormat("plain", {"a"}), "plain");
}

TEST_F(YVWebLinksTest, LoggedInThePageGoesThroughTheTransferPageWithACode)
{
    // Starts the record anew, so that the count at the end covers this opening alone.
    control().clearRequests();
    YVOpenUrlTool::openWebUrl(YVOpenUrlTool::kTransferByCodeFormat, "https://drive.%@", true);
    const auto url = opener_.awaitFirst();
    ASSERT_TRUE(url);
    // Base64 comes first and URL encoding second, because base64 text can contain +, / and =,
    // which have their own meaning in a query.
    const auto encoded = [](const std::string& text) {
        return YVStringAdditions::URLEncodedString(YVStringAdditions::base64String(text));
    };
    const std::string prefix =
        "https://auth.tenant.example/login/web/transferByCode?redirectUrl=" + encoded("https://drive.tenant.example") +
        "&code=code-";
    // The code continues after "code-" with a part the service chooses, so the link is compared up
    // to there and then from the time zone on.
    EXPECT_EQ(url->substr(0, prefix.size()), prefix) << *url;
    EXPECT_TRUE(url->ends_with("&timezone=" + encoded("Asia/Seoul") + "&language=" + encoded("ko"))) << *url;
    EXPECT_EQ(control().requestsTo(kWebLinkTransfer).size(), 1u);
}

// A login whose domain is its cookies' (".tenant.example") and whose pages set no time zone or language: the
// hosts are built on the domain without its dot, and the system's time zone and language go along.
TEST_F(YVWebLinksTest, TheCookieDomainAndTheSystemsTimeZoneAndLanguageMakeTheLink)
{
    // Replaces the fixture's cookies, leaving out the time zone and language so that the system's
    // values are needed.
    YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}});
    YVLoginManager::defaultManager().setLoginInfo({{"cookie", "PEMRA_SES=session-1"}, {"domain", ".tenant.example"}});
    const char* tz = std::getenv("TZ");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::optional<std::string> keptTz = tz ? std::optional<std::string>(tz) : std::nullopt;
    const char* lang = std::getenv("LC_ALL");
    const std::optional<std::string> keptLang = lang ? std::optional<std::string>(lang) : std::nullopt;
    ::setenv("TZ", ":Europe/Lisbon", 1);
    ::setenv("LC_ALL", "ja_JP.UTF-8", 1);
    YVOpenUrlTool::openWebUrl(YVOpenUrlTool::kTransferByCodeFormat, "https://drive.%@/", true);
    const auto url = opener_.awaitFirst();
    // Restored after the page has arrived, since the link may still be in the making until then,
    // and before the assertion, which would leave the test early and pass the changed environment
    // on to later tests.
    keptTz ? ::setenv("TZ", keptTz->c_str(), 1) : ::unsetenv("TZ");
    keptLang ? ::setenv("LC_ALL", keptLang->c_str(), 1) : ::unsetenv("LC_ALL");
    ASSERT_TRUE(url);
    const auto encoded = [](const std::string& text) {
        return YVStringAdditions::URLEncodedString(YVStringAdditions::base64String(text));
    };
    const std::string prefix = "https://auth.tenant.example/login/web/transferByCode?redirectUrl=" +
                               encoded("https://drive.tenant.example/") + "&code=code-";
    EXPECT_EQ(url->substr(0, prefix.size()), prefix) << *url;
    // The leading colon of TZ is dropped, and "ja_JP.UTF-8" is cut down to its language, "ja".
    EXPECT_TRUE(url->ends_with("&timezone=" + encoded("Europe/Lisbon") + "&language=" + encoded("ja"))) << *url;
}

TEST_F(YVWebLinksTest, LoggedOutOrWithoutACodeThePageOpensDirectly)
{
    // Empty login information leaves neither a cookie nor a domain to build a transfer link with.
    YVLoginManager::defaultManager().setLoginInfo({});
    control().clearRequests();
    YVOpenUrlTool::openWebUrl(YVOpenUrlTool::kTransferByCodeFormat, "", false);
    // With an empty redirect format the page is the drive's web host itself.
    EXPECT_EQ(opener_.awaitFirst(), "https://" + std::string(YVDeployHosts::kDriveWebHost));
    EXPECT_TRUE(control().requestsTo(kWebLinkTransfer).empty());
}

TEST_F(YVWebLinksTest, ARefusedCodeOpensTheRedirectPageDirectly)
{
    // The service answers, but with a return code and no transfer code in the body.
    control().addFault({.path = kWebLinkTransfer, .body = R"({"returnCode":"99"})"});
    YVOpenUrlTool::openWebUrl(YVOpenUrlTool::kTransferByCodeFormat, "https://drive.%@/page", true);
    // The fallback is the redirect page with its placeholder filled and its path kept, not the
    // transfer page without a code.
    EXPECT_EQ(opener_.awaitFirst(), "https://drive.tenant.example/page");
    EXPECT_EQ(opener_.count(), 1u);
}

TEST(UrlOpenerTest, OnlyWebUrlsAreOpened)
{
    // The scheme is compared without regard to case and a host has to follow it. A line break or a
    // leading dash disqualifies a text that otherwise looks like a web address.
    const std::pair<const char*, bool> cases[] = {
        {"https://drive.example/a?b=c", true}, {"HTTP://drive.example", true},
        {"file:///etc/passwd", false},         {"https://", false},
        {"javascript:alert(1)", false},        {"https://a.example/\nx", false},
        {"-https://a.example", false},         {"https:///path", false},
    };
    for (const auto& [url, web] : cases)
        EXPECT_EQ(platform::UrlOpener::isWebUrl(url), web) << url;
    // With the recorder in place, an address let through by mistake would be counted instead of
    // reaching a real browser.
    RecordingOpener opener;
    EXPECT_FALSE(platform::UrlOpener::open("file:///etc/passwd"));
    EXPECT_EQ(opener.count(), 0u);
}
