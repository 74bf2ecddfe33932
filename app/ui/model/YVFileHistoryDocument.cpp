/*
 * Answers the messages of the history page and queues the script calls that go back into it.
 * didReceiveScriptMessage turns a message body into parameters and picks the handler. Localizing
 * and describing the item are answered at once; the activity list and the locating of a file go
 * through the injected services and end on the main queue, the first with a call into the page,
 * the second with the file manager or an alert. evaluateJavaScript holds the script queue and is
 * entered again as each script finishes. The item has to be given with setNode before it can be
 * described or its activities listed.
 */
#include "app/ui/model/YVFileHistoryDocument.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/foundation/YVJsonFields.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/localfolder/YVAlertManager.h"
#include "app/logging/YVLog.h"
#include "app/rest/YVNetwork.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/synctree/YVMergeBase.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/ui/model/YVTextPieces.h"
#include "app/ui/model/YVUIText.h"
#include "platform/core/MainQueue.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/filemanager/ItemReveal.h"
#include "platform/time/SystemTimeZone.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>

namespace {

using nlohmann::json;

constexpr const char* kHistoryEnd = "END";
constexpr const char* kHistoryLocalizedSuffix = ".localized";

// A JSON string literal of the text, every character outside ASCII escaped: what the script holds is then
// plain ASCII whatever the text, and the page's string is the exact text.
std::string historyStringLiteral(const std::string& text)
{
    // The replace handler matters for names that are not valid UTF-8: by default dump throws on
    // them, here the bad bytes become U+FFFD.
    return json(text).dump(-1, ' ', true, json::error_handler_t::replace);
}

bool historyIsUnderTeamRoot(const YVMergeBase& node)
{
    const auto target = node.syncType();
    return target == YVSyncTarget::Share || target == YVSyncTarget::Group || target == YVSyncTarget::Public;
}

bool historyParentIsRoot(const YVMergeBase& node)
{
    const auto parent = node.parent();
    return parent && parent->isRoot();
}

bool historyGrandparentIsRoot(const YVMergeBase& node)
{
    const auto parent = node.parent();
    return parent && historyParentIsRoot(*parent);
}

// The folder of the item's root: the shared folder, group folder or shared drive that holds an item of
// those roots, else the item's own folder right under the tree root. The walk ends at the last ancestor.
std::shared_ptr<const YVMergeBase> historyTopNode(const std::shared_ptr<const YVMergeBase>& node)
{
    // Team items stop one level lower, because their first level is the shared, group or public
    // root itself. With "/Team/Project/a.txt" the walk from a.txt ends at Project; for a personal
    // "/Docs/sub/a.txt" it ends at Docs.
    const bool team = historyIsUnderTeamRoot(*node);
    std::shared_ptr<const YVMergeBase> current = node;
    while (true) {
        if (team ? historyGrandparentIsRoot(*current) : historyParentIsRoot(*current))
            return current;
        auto parent = current->parent();
        if (!parent)
            return current;
        current = parent;
    }
}

std::string historyFolderIconType(const YVMergeBase& node)
{
    // The folder kinds that have icons of their own; any other folder is plain.
    if (node.isGroupRoot())
        return "GroupFolder";
    if (node.isPublicRoot())
        return "PublicFolder";
    if (node.isSharedRoot())
        return "SharingFolder";
    return "Folder";
}

// Puts one slash at the seam whichever side brings it: "/sync/" and "/a", "/sync" and "/a", or
// "/sync" and "a" all give "/sync/a". An empty relative path means the root itself.
std::string historyJoinPath(const std::string& root, const std::string& relative)
{
    if (relative.empty())
        return root;
    if (!root.empty() && root.back() == '/' && relative.front() == '/')
        return root + relative.substr(1);
    if ((!root.empty() && root.back() == '/') || relative.front() == '/')
        return root + relative;
    return root + "/" + relative;
}

std::string historyDropLastComponent(const std::string& path)
{
    const auto at = path.find_last_of('/');
    // "/Docs/a.txt" gives "/Docs". For "/a.txt" the result is empty, which historyJoinPath then
    // reads as the sync root.
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

// The first two parts of the path split at "/", joined again: the root folder for "/root/…".
std::optional<std::string> historyFirstTwoComponents(const std::string& path)
{
    const auto first = path.find('/');
    if (first == std::string::npos)
        return std::nullopt;
    // For "/Docs/sub/a.txt" the slashes are at 0 and 5, so "/Docs" is left; the part before the
    // first slash is empty but counts as one of the two. "/Docs" alone comes back whole.
    const auto second = path.find('/', first + 1);
    return second == std::string::npos ? path : path.substr(0, second);
}

// What the server said of the activity's item: its key and file type; nothing when it is gone.
std::optional<std::pair<std::string, std::string>> historyResourceOf(const std::optional<std::string>& answer)
{
    if (!answer)
        return std::nullopt;
    // Parsing without exceptions turns broken JSON into a discarded value, which is no object and
    // so ends as "nothing", just like an answer without a result.
    const auto body = json::parse(*answer, nullptr, false);
    const auto result = body.is_object() ? body.find("result") : body.end();
    if (result == body.end() || !result->is_object())
        return std::nullopt;
    auto key = YVJsonFields::text(*result, "resourceKey");
    if (key.empty())
        return std::nullopt;
    return std::make_pair(std::move(key), YVJsonFields::text(*result, "fileType"));
}

} // namespace

const std::vector<std::string>& YVFileHistoryDocument::messageNames()
{
    static const std::vector<std::string> names{"getData", "showHistory", "locateFile", "getActivityList", "localize"};
    return names;
}

YVFileHistoryDocument::Services YVFileHistoryDocument::Services::live()
{
    // runScript is not filled in here. The owner of the page has to set it before the services go
    // to the constructor, since the document keeps its own copy; without it scripts are queued but
    // not run.
    Services services;
    services.getActivityList = [](std::int64_t location, const std::string& key, std::int64_t limit,
                                  const std::optional<std::string>& pageKey, Answer answer) {
        YVNetwork::getActivityList(
            location, key, limit, pageKey, [answer](const json& dictionary) { answer(dictionary.dump()); },
            [answer](const YVNetworkError& error) {
                YVLogError(YVLogCategoryUserAction, "get activity list failed: {}", error.description());
                answer(std::nullopt);
            });
    };
    services.getActivityResource = [](const std::string& location, const std::string& ownerId, const std::string& type,
                                      std::int64_t resourceNo, Answer answer) {
        YVNetwork::getActivityResource(
            location, ownerId, type, resourceNo, [answer](const json& dictionary) { answer(dictionary.dump()); },
            [answer](const YVNetworkError&) { answer(std::nullopt); });
    };
    services.relativePathForKey = [](const std::string& key) -> std::optional<std::string> {
        const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr();
        if (!database)
            return std::nullopt;
        const auto row = database->getFileInformationDBWithResourcekey(key);
        if (!row)
            return std::nullopt;
        return row->relativePath();
    };
    services.revealInFileManager = [](const std::string& path) { return platform::filemanager::showItem(path); };
    services.alert = [](const std::string& title, const std::string& message, const std::string& button) {
        YVAlertManager::shared().showAlertWithTitle(title, message, button, {});
    };
    services.localized = [](const std::string& key) { return YVUIText::text(key); };
    services.syncRootPath = [] { return YVPreferences::getLocationSyncRootPath(); };
    services.timeZone = platform::systemTimeZoneName;
    services.resourceLocationForPath = [](const std::string& path) {
        return YVResourceConfig::resourceLocationForPath(path);
    };
    services.onMain = [](std::function<void()> block) { platform::MainQueue::shared().post(std::move(block)); };
    services.runOffMain = [](std::function<void()> block) {
        platform::DispatchQueue::global().async(std::move(block));
    };
    services.onMainAfter = [](std::chrono::milliseconds delay, std::function<void()> block) {
        // The delay runs out on the global queue, which then only posts to the main queue. The
        // lambda is mutable because it moves the block out, so it is good for one run.
        platform::DispatchQueue::global().after(
            delay, [block = std::move(block)]() mutable { platform::MainQueue::shared().post(std::move(block)); });
    };
    return services;
}

// alive_ is a token that holds this object's address and is shared with nobody. Callbacks keep a
// weak pointer to it, and once the document is gone lock() fails. A lock keeps the token, not the
// document, so it has to be taken on the main thread, where the document lives.
YVFileHistoryDocument::YVFileHistoryDocument(Services services)
    : services_(std::move(services)), alive_(std::make_shared<YVFileHistoryDocument*>(this))
{
}

YVFileHistoryDocument::~YVFileHistoryDocument() = default;

// ---- messages

void YVFileHistoryDocument::didReceiveScriptMessage(const std::string& name, const MessageBody& body)
{
    // The body of this message is the text key itself, not JSON, so it must be handled before the
    // parsing below.
    if (name == "localize") {
        jsCallbackKey(body.kind == MessageBody::Kind::Other ? std::string() : body.text);
        return;
    }
    std::string params = "{}";
    if (body.kind == MessageBody::Kind::Object) {
        // An object body is passed on as it came; the handlers that use parameters parse it and
        // check that it is an object.
        params = body.text;
    } else if (body.kind == MessageBody::Kind::Text) {
        const auto parsed = json::parse(body.text, nullptr, false);
        if (parsed.is_discarded()) {
            // An empty string stands for unreadable or empty text, and the handlers take it as an
            // object without fields. Valid JSON of another kind, such as 5 or null, is dropped
            // below instead.
            params.clear(); // no parameters
        } else if (!parsed.is_object()) {
            YVLogInfo(YVLogCategoryUserAction, "history page message {} dropped: its body is no object", name);
            return;
        } else {
            params = parsed.dump();
        }
    }
    jsCallbackParam(name, params);
}

void YVFileHistoryDocument::jsCallbackKey(const std::string& key)
{
    // The key goes back with its value so that the page can tell which request is answered.
    // Without a localizer the key serves as the value.
    const json answer{{"key", key}, {"value", services_.localized ? services_.localized(key) : key}};
    jsCallParam("localizeCallback", answer.dump(-1, ' ', false, json::error_handler_t::replace));
}

void YVFileHistoryDocument::jsCallbackParam(const std::string& name, const std::string& paramsJson)
{
    if (name == "showHistory")
        showHistory();
    else if (name == "locateFile")
        locateFile(paramsJson);
    else if (name == "getActivityList")
        getActivityList(paramsJson);
    // "getData" is registered and has no answer.
}

void YVFileHistoryDocument::showHistory()
{
    if (!node_) {
        YVLogInfo(YVLogCategoryUserAction, "history page asked for its item before it was given");
        return;
    }
    jsCallParam("showHistoryCallback", itemDescription(*node_, services_));
}

std::string YVFileHistoryDocument::displayName(const std::string& path)
{
    auto name = std::filesystem::path(path).filename().string();
    // A path that ends in a slash has an empty filename: for "/sync/Docs/" the parent path is
    // "/sync/Docs", whose filename is "Docs".
    if (name.empty())
        name = std::filesystem::path(path).parent_path().filename().string();
    const std::string_view suffix(kHistoryLocalizedSuffix);
    // The strict comparison keeps an item named just ".localized" from losing its whole name,
    // while "Docs.localized" becomes "Docs".
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return name;
}

std::string YVFileHistoryDocument::itemDescription(const YVMergeBase& node, const Services& services)
{
    // A shared pointer without ownership, built so that the walk can start from a reference. It
    // does not keep the node alive, so the caller must do so for the whole call, and top may be
    // this same pointer.
    const auto self = std::shared_ptr<const YVMergeBase>(std::shared_ptr<const YVMergeBase>(), &node);
    const bool mergedFolder = node.isDir() && dynamic_cast<const YVMergeFolder*>(&node) != nullptr;
    const auto top = historyTopNode(self);
    const auto root = services.syncRootPath ? services.syncRootPath() : std::string();
    // Only the last component counts here, so a top folder with an empty relative path gets the
    // name of the sync root's own folder.
    const auto rootName = displayName(root + top->getRelativePath());
    const bool topIsNode = top.get() == &node;
    const auto localized = [&](const std::string& key) { return services.localized ? services.localized(key) : key; };
    // The root's name is replaced by a fixed localized text for items of the share target. An item
    // that is its own top folder shows the display name, with ".localized" removed; others show
    // the name the node has.
    const json description{
        {"rootResourceName", top->syncType() == YVSyncTarget::Share ? localized("personal folder") : rootName},
        {"resourceName", topIsNode ? rootName : node.name()},
        {"resourceType", mergedFolder ? historyFolderIconType(node) : std::string("File")},
        {"platform", kPlatform},
        {"timezone", services.timeZone ? services.timeZone() : std::string("UTC")},
    };
    return description.dump(-1, ' ', false, json::error_handler_t::replace);
}

void YVFileHistoryDocument::locateFile(const std::string& paramsJson)
{
    const auto params = paramsJson.empty() ? json::object() : json::parse(paramsJson, nullptr, false);
    // A message that cannot be looked up ends here, before the timer is started, so it brings no
    // alert.
    if (!services_.getActivityResource || !params.is_object())
        return;
    // One outcome, whichever comes first: the lookup's or the bound's.
    auto decided = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<YVFileHistoryDocument*> alive = alive_;
    auto finish = [alive, decided](bool found) {
        // The exchange has to come first in this condition: a successful lookup must also mark the
        // request as decided, or the timer would later report a found item as missing. Only a
        // first outcome of "not found" gets past this line.
        if (decided->exchange(true) || found)
            return;
        if (const auto self = alive.lock()) {
            auto& services = (*self)->services_;
            if (services.alert)
                services.alert("", services.localized("exp.history.share.nonexistdelete"), services.localized("OK"));
        }
    };
    // Started before the request, so that the bound covers the server, the wait for a worker and
    // the database together.
    if (services_.onMainAfter)
        services_.onMainAfter(services_.locateBound, [finish] { finish(false); });

    // The path and the services are copied here on the main thread. The worker then uses the
    // copies and does not touch the document, which may get another node or be destroyed
    // meanwhile.
    const auto nodePath = node_ ? node_->getRelativePath() : std::string();
    const auto services = services_;
    services_.getActivityResource(
        YVJsonFields::text(params, "resourceLocation"), YVJsonFields::text(params, "ownerId"),
        YVJsonFields::text(params, "resourceType"), YVJsonFields::integer(params, "resourceNo"),
        [services, nodePath, finish, decided](const std::optional<std::string>& answer) {
            // The database may be slow (held by the engine): never on the GUI thread.
            services.runOffMain([services, nodePath, finish, decided, answer] {
                bool found = false;
                // With no usable answer found stays false, and the alert follows unless the timer
                // has already shown it.
                if (const auto resource = historyResourceOf(answer)) {
                    std::optional<std::string> path;
                    if (services.relativePathForKey)
                        path = services.relativePathForKey(resource->first);
                    // For a file its folder is opened, so "/Docs/a.txt" becomes "/Docs"; for other
                    // types the path is used as it is. The type is compared in lower case, so
                    // "FILE" counts too.
                    if (path && YVUnicodeText::lowercased(resource->second) == "file")
                        path = historyDropLastComponent(*path);
                    // The server knows the item but the local database has no row for its key, so
                    // the root folder of the item in the window is shown instead. If that path has
                    // no slash either, value_or leaves the sync root.
                    if (!path)
                        path = historyFirstTwoComponents(nodePath);
                    // Asked this late because the database call above may have outlasted the
                    // bound: once the alert has been shown, no file manager window should follow
                    // it.
                    if (!decided->load() && services.revealInFileManager)
                        found =
                            services.revealInFileManager(historyJoinPath(services.syncRootPath(), path.value_or("")));
                }
                // Back to the main queue even after a success, since finish looks up the document
                // and may show the alert.
                services.onMain([finish, found] { finish(found); });
            });
        });
}

void YVFileHistoryDocument::getActivityList(const std::string& paramsJson)
{
    const auto params = paramsJson.empty() ? json::object() : json::parse(paramsJson, nullptr, false);
    if (!node_ || !services_.getActivityList || !params.is_object())
        return;
    std::optional<std::string> pageKey;
    // A missing or null key asks for a list without a page key. A string is taken without its
    // quotes; any other value is passed as its JSON text, so the number 12 becomes "12".
    if (const auto found = params.find("pageKey"); found != params.end() && !found->is_null())
        pageKey = found->is_string() ? found->get<std::string>() : found->dump();
    const auto location =
        services_.resourceLocationForPath ? services_.resourceLocationForPath(node_->getRelativePath()) : 0;
    std::weak_ptr<YVFileHistoryDocument*> alive = alive_;
    // Copied so that the callback, which may come on any thread, need not reach into the document
    // to get to the main queue.
    auto onMain = services_.onMain;
    services_.getActivityList(location, node_->resourceKey(), YVJsonFields::integer(params, "limit"), pageKey,
                              [alive, onMain](const std::optional<std::string>& answer) {
                                  // A failure was logged; the page keeps waiting.
                                  if (!answer)
                                      return;
                                  // The text is copied because answer is only a reference for the
                                  // length of the callback. The document is looked up inside the
                                  // block, on the main queue, so it cannot go away between the
                                  // check and the call.
                                  onMain([alive, text = *answer] {
                                      if (const auto self = alive.lock())
                                          (*self)->jsCallString("getActivityListCallback", text);
                                  });
                              });
}

// ---- calls into the page

std::string YVFileHistoryDocument::callScript(const std::string& function, const std::string& text)
{
    return function + "(" + historyStringLiteral(text) + ")";
}

std::vector<std::string> YVFileHistoryDocument::pieceScripts(const std::string& function, const std::string& text)
{
    std::vector<std::string> scripts;
    // 40000 ASCII letters need at least three pieces, then the end mark. The page gets each piece
    // through the same function and can join them until "END" arrives.
    for (const auto& piece : YVTextPieces::utf16Pieces(text, kPieceUnits))
        scripts.push_back(callScript(function, piece));
    scripts.push_back(callScript(function, kHistoryEnd));
    return scripts;
}

// One call with the whole text and no end mark, used for the short answers; the page's function
// must expect this form and not the pieces.
void YVFileHistoryDocument::jsCallParam(const std::string& function, const std::string& objectJson)
{
    evaluateJavaScript(callScript(function, objectJson));
}

void YVFileHistoryDocument::jsCallString(const std::string& function, const std::string& text)
{
    // The pieces are queued in one go, so an answer given later lines up behind the end mark and
    // does not mix with them.
    for (const auto& script : pieceScripts(function, text))
        evaluateJavaScript(script);
}

void YVFileHistoryDocument::evaluateJavaScript(const std::optional<std::string>& script)
{
    if (script)
        scripts_.push_back(*script);
    // The running script stays at the front of the queue, so a size of 1 after adding means that
    // nothing was running. With A running, adding B makes the size 2 and B waits; when A is done,
    // the call without a script finds B and starts it.
    const bool start = script ? scripts_.size() == 1 : !scripts_.empty();
    if (!start || !services_.runScript)
        return;
    std::weak_ptr<YVFileHistoryDocument*> alive = alive_;
    // The runner has to call back once for each script. Without that call the front entry stays
    // and later scripts keep waiting.
    services_.runScript(scripts_.front(), [alive] {
        if (const auto self = alive.lock())
            (*self)->scriptFinished();
    });
}

void YVFileHistoryDocument::scriptFinished()
{
    // The finished script is removed before the next start, or the same one would run again.
    if (!scripts_.empty())
        scripts_.pop_front();
    evaluateJavaScript(std::nullopt);
}
