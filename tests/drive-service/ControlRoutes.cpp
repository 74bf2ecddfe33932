// The control endpoints under "/_control/": the tests read the request log, script faults, set
// the session and hosts, and set up or inspect the store through them.
#include "tests/drive-service/DriveRecords.h"
#include "tests/drive-service/DriveService.h"
#include "tests/drive-service/PushPublisher.h"
#include "tests/drive-service/RouteHelpers.h"

#include <fstream>

namespace drivesvc {

namespace {

// addJson puts this prefix before each path, so the routes below are written without it: "/faults"
// is served as "/_control/faults".
constexpr const char* kControl = "/_control";

// Status 400 stands for a request that could not be read or carried out because something threw; a
// change the store refused answers 409 through storeAnswer instead.
ApiAnswer badRequest(const std::string& message)
{
    return ApiAnswer::json({{"error", message}}, 400);
}

// A body kept in a file is parsed from there, even if the in-memory text is filled too. Malformed
// JSON throws, and the wrapper in addJson turns that into a 400.
nlohmann::json bodyJson(const ApiRequest& request)
{
    if (!request.bodyFile.empty()) {
        std::ifstream in(request.bodyFile, std::ios::binary);
        return nlohmann::json::parse(in);
    }
    // Parsing an empty text would throw, so every GET without a body would fail with 400. An empty
    // object lets the handlers run on their defaults.
    if (request.body.empty())
        return nlohmann::json::object();
    return nlohmann::json::parse(request.body);
}

// Starts from the record that itemRecord builds and then sets fields on it; the assignments come
// last so that they win over a field of the same name.
nlohmann::json controlRecord(const ItemView& view)
{
    auto record = itemRecord(view);
    // The tests' own view names every item by its plain path, folders without the closing "/".
    record["resourcePath"] = view.path;
    record["rootKey"] = view.item.rootKey;
    record["size"] = view.item.size;
    record["lockUserId"] = view.item.lockUserId;
    return record;
}

// The store's own code and message go into the body whether the call worked or not; the HTTP
// status only tells success (200) from refusal (409). "item" is present only when the result
// carries a view, so a caller has to check for it.
ApiAnswer storeAnswer(const StoreResult& result)
{
    nlohmann::json answer = {{"code", result.code}, {"message", result.message}};
    if (result.view)
        answer["item"] = controlRecord(*result.view);
    return ApiAnswer::json(answer, result.ok() ? 200 : 409);
}

// Names are matched exactly and in lower case. Everything else, "Shared" with a capital included,
// falls through to the personal kind without an error.
RootKind rootKindNamed(const std::string& name)
{
    if (name == "shared")
        return RootKind::Shared;
    if (name == "group")
        return RootKind::Group;
    if (name == "public")
        return RootKind::Public;
    return RootKind::Personal;
}

// A root as the body describes it ("ownership", "ownerId", "shareId", "groupId", ...).
DriveRoot rootOf(const nlohmann::json& body, RootKind kind)
{
    // The kind comes from the caller, not from the body, so "/share/add" makes a shared root
    // whatever "kind" its body names. An absent key takes the default given here, but a key that
    // is present with the wrong type, null included, makes value() throw, which ends as a 400.
    DriveRoot root;
    root.kind = kind;
    // The type of the default decides the type that is read: with a plain 0 the number would be
    // read as an int, and 5000000000 would not fit.
    root.resourceLocation = body.value("resourceLocation", std::int64_t{0});
    root.ownership = body.value("ownership", "W");
    root.shareId = body.value("shareId", "");
    root.ownerId = body.value("ownerId", "owner1");
    root.ownerName = body.value("ownerName", "Owner One");
    root.remoteName = body.value("remoteName", "");
    root.sharedFolderId = body.value("sharedFolderId", std::int64_t{0});
    root.groupId = body.value("groupId", "");
    root.name = body.value("name", "");
    // The default depends on root.kind, which therefore has to be set before this line: "O" for a
    // public root, "D" for the other kinds.
    root.groupFolderType = body.value("groupFolderType", root.kind == RootKind::Public ? "O" : "D");
    root.driveType = body.value("driveType", "");
    // "userRole" wins over "myRole"; only when both are absent does the role become "MEMBER".
    root.myRole = body.value("userRole", body.value("myRole", "MEMBER"));
    root.hidden = body.value("hidden", false);
    return root;
}

// The "rootKey" given here is what "/store/root/remove" and the share routes expect back in their
// bodies.
nlohmann::json rootJson(const DriveRoot& root)
{
    return {{"kind", rootKindName(root.kind)},
            {"rootKey", root.rootKey},
            {"basePath", root.basePath},
            {"groupId", root.groupId},
            {"shareNo", root.shareNo},
            {"shareId", root.shareId},
            {"name", root.name},
            {"ownership", root.ownership},
            {"resourceLocation", root.resourceLocation}};
}

// Writes `size` bytes of a repeating pattern (or `content`) to a new temp file of the store.
std::filesystem::path writeContent(DriveStore& store, const nlohmann::json& body)
{
    // The first key found decides: "content", then "contentHex", then "size"; with none of them
    // the file is empty. The stream is closed when this function returns, so the caller finds all
    // the bytes on disk when it hands the path to the store.
    const auto path = store.newTempPath();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (body.contains("content")) {
        out << body["content"].get<std::string>();
    } else if (body.contains("contentHex")) {
        // Two digits make one byte: "4a6F" is cut into "4a" and "6F" and gives the bytes of "Jo".
        // An odd last digit is left out. Writing the condition as i + 1 < size keeps an empty text
        // from wrapping below zero. A pair such as "zz" makes stoi throw, which becomes a 400.
        const auto hex = body["contentHex"].get<std::string>();
        std::string bytes;
        bytes.reserve(hex.size() / 2);
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out << bytes;
    } else {
        // The content is one 64 KiB block written again and again, so a large file needs little
        // memory. Each block starts at 'a' again: 65535 % 26 is 15, so a block ends in 'p' and the
        // next byte is 'a', not 'q'.
        const auto size = body.value("size", std::int64_t{0});
        std::string block(64 * 1024, '\0');
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>('a' + i % 26);
        // The last write is cut to what is left: a size of 100000 writes 65536 bytes, then 34464.
        // `left` then drops to -31072 and ends the loop, which works only because it is signed.
        for (std::int64_t left = size; left > 0; left -= static_cast<std::int64_t>(block.size()))
            out.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(left, block.size())));
    }
    return path;
}

// Wraps a handler so that it receives its body already parsed and may throw freely. The handler is
// captured by copy because the route is called long after this function has returned.
void addJson(RouteTable& routes, const char* method, const std::string& path,
             std::function<ApiAnswer(const ApiRequest&, const nlohmann::json&)> handler)
{
    routes.add(Api::Control, method, std::string(kControl) + path, [handler](const ApiRequest& request) {
        // Both the parsing and the handler run inside the try. A handler can therefore use
        // body.at("rootKey") as its check for a required key: if the key is absent, at() throws
        // and the test gets a 400 with the reason.
        try {
            return handler(request, bodyJson(request));
        } catch (const std::exception& error) {
            return badRequest(error.what());
        }
    });
}

void addLogAndFaultRoutes(RouteTable& routes, ServiceContext& context)
{
    ServiceState& state = context.state;
    addJson(routes, "GET", "/health", [](const ApiRequest&, const nlohmann::json&) {
        return ApiAnswer::json({{"ok", true}});
    });
    addJson(routes, "GET", "/requests", [&state](const ApiRequest& request, const nlohmann::json&) {
        return ApiAnswer::json({{"requests", state.requests(numberParam(request, "since", 0))}});
    });
    addJson(routes, "DELETE", "/requests", [&state](const ApiRequest&, const nlohmann::json&) {
        state.clearRequests();
        return ApiAnswer::json({{"ok", true}});
    });
    addJson(routes, "GET", "/faults", [&state](const ApiRequest&, const nlohmann::json&) {
        return ApiAnswer::json({{"faults", state.faults()}});
    });
    // The body is converted before addFault is called, so a body that cannot be converted adds
    // nothing. The returned id is the one addFault gave the new fault.
    addJson(routes, "POST", "/faults", [&state](const ApiRequest&, const nlohmann::json& body) {
        return ApiAnswer::json({{"id", state.addFault(body.get<Fault>())}});
    });
    addJson(routes, "DELETE", "/faults", [&state](const ApiRequest&, const nlohmann::json&) {
        state.clearFaults();
        return ApiAnswer::json({{"ok", true}});
    });
    // Both keys are required and must be strings; they are read before setHost runs, so a bad body
    // leaves the host map as it was.
    addJson(routes, "POST", "/hosts", [&state](const ApiRequest&, const nlohmann::json& body) {
        state.setHost(body.at("host").get<std::string>(), body.at("api").get<std::string>());
        return ApiAnswer::json({{"ok", true}});
    });
    addJson(routes, "GET", "/session",
            [&state](const ApiRequest&, const nlohmann::json&) { return ApiAnswer::json(state.session()); });
    // The converter writes into a copy of the current settings, where body.get would start from a
    // newly made object. The copy is stored only after the conversion succeeded, so a body that
    // throws changes nothing, and the answer shows the settings as they were set.
    addJson(routes, "POST", "/session", [&state](const ApiRequest&, const nlohmann::json& body) {
        auto session = state.session();
        from_json(body, session);
        state.setSession(session);
        return ApiAnswer::json(session);
    });
    // The time is the store's own clock, not a separate reading of the system clock made here.
    addJson(routes, "GET", "/time", [&context](const ApiRequest&, const nlohmann::json&) {
        return ApiAnswer::json({{"serverTime", context.store.nowMs()}});
    });
}

// Handlers here turn a body or query into a call on the store. Changes mostly answer through
// storeAnswer (200 or 409), while lookups that find nothing answer 404.
void addStoreRoutes(RouteTable& routes, ServiceContext& context)
{
    DriveStore& store = context.store;
    addJson(routes, "GET", "/store/roots", [&store](const ApiRequest&, const nlohmann::json&) {
        nlohmann::json roots = nlohmann::json::array();
        for (const auto& root : store.roots())
            roots.push_back(rootJson(root));
        return ApiAnswer::json({{"roots", roots}, {"personalRootKey", store.personalRootKey()}});
    });
    // "name" is read twice with different defaults: without it the root's own name stays empty,
    // while its folder is called "folder". The kind is "shared" when the body names none.
    addJson(routes, "POST", "/store/root", [&store](const ApiRequest&, const nlohmann::json& body) {
        const auto view =
            store.addRoot(rootOf(body, rootKindNamed(body.value("kind", "shared"))), body.value("name", "folder"));
        return ApiAnswer::json({{"root", rootJson(view.root)}, {"item", controlRecord(view)}});
    });
    // {rootKey}: the user leaves a share, team folder or shared drive; its items answer as gone.
    addJson(routes, "POST", "/store/root/remove", [&store](const ApiRequest&, const nlohmann::json& body) {
        if (!store.removeRoot(body.at("rootKey").get<std::string>()))
            return ApiAnswer::json({{"error", "no such root"}}, 404);
        return ApiAnswer::json({{"code", 0}});
    });
    // A "path" parameter selects the lookup by path, and "resourceKey" is then ignored. The path
    // is searched in the root named by "rootKey", which passes through resolveKey so that the
    // personal alias works as well as a real key; the alias is also the default.
    addJson(routes, "GET", "/store/item", [&store](const ApiRequest& request, const nlohmann::json&) {
        const auto view = request.param("path")
                              ? store.findByPath(store.resolveKey(request.paramOr("rootKey", kPersonalRootAlias)),
                                                 request.paramOr("path"))
                              : store.view(request.paramOr("resourceKey"));
        if (!view)
            return ApiAnswer::json({{"error", "no such item"}}, 404);
        return ApiAnswer::json(controlRecord(*view));
    });
    // Without "rootKey" the items of all roots are listed. The key is resolved before the
    // comparison because items carry the real root key, not the alias.
    addJson(routes, "GET", "/store/tree", [&store](const ApiRequest& request, const nlohmann::json&) {
        const auto rootKey = request.param("rootKey");
        nlohmann::json items = nlohmann::json::array();
        for (const auto& view : store.allItems())
            if (!rootKey || view.item.rootKey == store.resolveKey(*rootKey))
                items.push_back(controlRecord(view));
        return ApiAnswer::json({{"items", items}});
    });
    addJson(routes, "GET", "/store/changes", [&store](const ApiRequest& request, const nlohmann::json&) {
        nlohmann::json changes = nlohmann::json::array();
        for (const auto& change : store.changes(numberParam(request, "since", 0)))
            changes.push_back({{"seq", change.seq},
                               {"time", change.time},
                               {"action", change.action},
                               {"resourceKey", change.resourceKey},
                               {"parentKey", change.parentKey},
                               {"oldParentKey", change.oldParentKey},
                               {"rootKey", change.rootKey},
                               {"isFolder", change.isFolder}});
        return ApiAnswer::json({{"changes", changes}});
    });
    // Without "parentKey" the folder goes to the top of the personal drive. A missing "name" is a
    // 400, whereas a name or parent the store refuses is a 409.
    addJson(routes, "POST", "/store/folder", [&store](const ApiRequest&, const nlohmann::json& body) {
        return storeAnswer(store.makeFolder(body.value("parentKey", kPersonalRootAlias), body.at("name")));
    });
    addJson(routes, "POST", "/store/file", [&store](const ApiRequest&, const nlohmann::json& body) {
        const auto content = writeContent(store, body);
        // Stays empty when "modified" is absent, null or not an integer, such as 1.5 or "12"; such
        // a value is passed over rather than answered with an error.
        std::optional<std::int64_t> modified;
        if (const auto at = body.find("modified"); at != body.end() && at->is_number_integer())
            modified = at->get<std::int64_t>();
        // An existing file may be replaced unless the body says otherwise; "/store/move" has the
        // opposite default.
        auto result = store.putFile(body.value("parentKey", kPersonalRootAlias), body.at("name"), content,
                                    body.value("overwrite", true), {}, modified);
        // The temp file is deleted whether or not the store took the content. The overload with an
        // error code is used because a throw here would answer 400 for a file that is already
        // stored.
        std::error_code ignored;
        std::filesystem::remove(content, ignored);
        return storeAnswer(result);
    });
    // Makes many items in one request, numbered from 0: a count of 3 with the default prefix gives
    // "file-0", "file-1" and "file-2". The content keys of writeContent apply to each file alike.
    // A count of zero or less makes nothing and still answers code 0.
    addJson(routes, "POST", "/store/files", [&store](const ApiRequest&, const nlohmann::json& body) {
        const auto parent = body.value("parentKey", kPersonalRootAlias);
        const auto prefix = body.value("prefix", "file-");
        const auto count = body.value("count", 0);
        const bool folders = body.value("folders", false);
        for (int i = 0; i < count; ++i) {
            const auto name = prefix + std::to_string(i);
            StoreResult result;
            if (folders) {
                result = store.makeFolder(parent, name);
            } else {
                const auto content = writeContent(store, body);
                result = store.putFile(parent, name, content, true);
            }
            // The first refusal ends the run and is the answer; the items made before it stay in
            // the store.
            if (!result.ok())
                return storeAnswer(result);
        }
        return ApiAnswer::json({{"code", 0}, {"count", count}});
    });
    // {resourceKey, ownership, permissionId?, revoked?}: a permission root, or a folder the user lost.
    addJson(routes, "POST", "/store/access", [&store](const ApiRequest&, const nlohmann::json& body) {
        // Filled only by an integer, so null and an absent key both mean that no permission id is
        // passed on.
        std::optional<std::int64_t> permissionId;
        if (const auto id = body.find("permissionId"); id != body.end() && id->is_number_integer())
            permissionId = id->get<std::int64_t>();
        return storeAnswer(store.setAccess(body.at("resourceKey"), body.value("ownership", ""), permissionId,
                                           body.value("revoked", false)));
    });
    // {resourceKey, isUploaded?, updateDate? (number or null), dropUpdateDate?, rawName?}: record fields as
    // given; dropUpdateDate leaves "updateDate" out of the item's records.
    addJson(routes, "POST", "/store/item", [&store](const ApiRequest&, const nlohmann::json& body) {
        // Only the keys found in the body fill a field; the others stay as ItemFields starts them.
        // A null is not the same as an absent key: for the fields below other than "updateDate" it
        // makes get() throw, and the request ends as a 400 before the store is touched.
        DriveStore::ItemFields fields;
        if (const auto uploaded = body.find("isUploaded"); uploaded != body.end())
            fields.isUploaded = uploaded->get<bool>();
        // Both branches give an optional, an empty one for null and a filled one for a number, so
        // null can be handed on as a value of its own.
        if (const auto date = body.find("updateDate"); date != body.end())
            fields.updateDate = date->is_null() ? std::optional<std::int64_t>() : date->get<std::int64_t>();
        if (const auto drop = body.find("dropUpdateDate"); drop != body.end())
            fields.dropUpdateDate = drop->get<bool>();
        if (const auto name = body.find("rawName"); name != body.end())
            fields.rawName = name->get<std::string>();
        if (const auto virus = body.find("virus"); virus != body.end())
            fields.virus = virus->get<std::string>();
        if (const auto locked = body.find("isLocked"); locked != body.end())
            fields.isLocked = locked->get<bool>();
        if (const auto user = body.find("lockUserId"); user != body.end())
            fields.lockUserId = user->get<std::string>();
        return storeAnswer(store.setItemFields(body.at("resourceKey"), fields));
    });
    addJson(routes, "POST", "/store/remove", [&store](const ApiRequest&, const nlohmann::json& body) {
        return storeAnswer(store.remove(body.at("resourceKey")));
    });
    // Both keys are required. Without "name" the store is given an empty name, and without
    // "overwrite" it is told not to replace an item at the target.
    addJson(routes, "POST", "/store/move", [&store](const ApiRequest&, const nlohmann::json& body) {
        return storeAnswer(store.move(body.at("resourceKey"), body.at("toParentKey"), body.value("name", ""),
                                      body.value("overwrite", false)));
    });
    // One route serves both directions: "locked" false unlocks, and an absent key locks. The
    // default user stands for somebody other than the session user, and the same default is used
    // for unlocking, so a lock and an unlock that both omit "userId" name the same holder.
    addJson(routes, "POST", "/store/lock", [&store](const ApiRequest&, const nlohmann::json& body) {
        const auto user = body.value("userId", "other-user");
        return storeAnswer(body.value("locked", true) ? store.lock(body.at("resourceKey"), user)
                                                      : store.unlock(body.at("resourceKey"), user));
    });
    // {resourceKey, linkType?, ownership?, expireDate?}: the item's share link, as the owner made it.
    addJson(routes, "POST", "/store/link", [&store](const ApiRequest&, const nlohmann::json& body) {
        const auto link =
            store.createLink(body.at("resourceKey"), body.value("linkType", std::string("A")),
                             body.value("ownership", std::string("R")), body.value("expireDate", std::int64_t{0}));
        // The failure is wrapped as a store result so that the test gets a 409 with a result code,
        // as from the other changes, and not the bare 404 of the lookups.
        if (!link)
            return storeAnswer(StoreResult::failure(ResultCode::ResourceNotFound, "the resource does not exist"));
        return ApiAnswer::json({{"shareNo", link->shareNo},
                                {"linkType", link->linkType},
                                {"linkUrl", link->url},
                                {"ownership", link->ownership},
                                {"expireDate", link->expireDate}});
    });
    addJson(routes, "POST", "/store/share-out", [&store](const ApiRequest&, const nlohmann::json& body) {
        return storeAnswer(store.setOutgoingShare(body.at("resourceKey"), body.value("shared", true)));
    });
}

// The name a share goes by for its member.
std::string shareName(const ItemView& rootFolder)
{
    // A remote name, when set, hides the folder's own name: a folder "Plans" with the remote name
    // "Team plans" is announced as "Team plans".
    return rootFolder.root.remoteName.empty() ? rootFolder.item.name : rootFolder.root.remoteName;
}

// Publishes a share's change when the service runs a broker.
void publishShare(ServiceContext& context, ShareNotice::Kind kind, const ItemView& rootFolder,
                  const nlohmann::json& body, std::string oldName = {})
{
    // Without a broker the share routes still change the store and answer the same; only the
    // notice is left out.
    if (!context.push)
        return;
    ShareNotice notice;
    notice.kind = kind;
    notice.root = rootFolder.root;
    notice.name = shareName(rootFolder);
    notice.oldName = std::move(oldName);
    // The change is attributed to the share's owner unless the body names another user.
    // "clientKey" is copied only when it is a string; otherwise the notice keeps its initial
    // value.
    notice.userName = body.value("userName", rootFolder.root.ownerName);
    if (const auto key = body.find("clientKey"); key != body.end() && key->is_string())
        notice.clientKey = key->get<std::string>();
    context.push->shareChanged(notice);
}

// The key is looked up as an item first. The checks then reject a root of another kind and also an
// item inside a share, whose own key differs from its root's key. A body without "rootKey" throws
// and becomes a 400 instead of an empty result.
std::optional<ItemView> shareRootFolder(DriveStore& store, const nlohmann::json& body)
{
    auto view = store.view(body.at("rootKey").get<std::string>());
    if (!view || view->root.kind != RootKind::Shared || view->item.resourceKey != view->root.rootKey)
        return std::nullopt;
    return view;
}

// Used for an unknown key and for a key that is not a share's root alike, so a test cannot tell
// the two apart by the answer.
ApiAnswer noSuchShare()
{
    return ApiAnswer::json({{"error", "no such share"}}, 404);
}

// Changes of shares as their owner makes them, each published to the member (the session user).
void addShareRoutes(RouteTable& routes, ServiceContext& context)
{
    // In these routes the store is changed first and the notice is sent only after that succeeded.
    // A client that reacts to the notice by reading the drive thus finds the new state, and a
    // refused change is not announced.
    DriveStore& store = context.store;
    // The body of "/store/root" (kind "shared"): the share arrives at the user.
    addJson(routes, "POST", "/share/add", [&store, &context](const ApiRequest&, const nlohmann::json& body) {
        const auto view = store.addRoot(rootOf(body, RootKind::Shared), body.value("name", "folder"));
        publishShare(context, ShareNotice::Kind::Added, view, body);
        return ApiAnswer::json({{"root", rootJson(view.root)}, {"item", controlRecord(view)}});
    });
    // {rootKey}: the owner takes the share from the user.
    addJson(routes, "POST", "/share/remove", [&store, &context](const ApiRequest&, const nlohmann::json& body) {
        // The view is taken before the removal because the notice needs the root and the name of a
        // share that can no longer be looked up afterwards.
        const auto view = shareRootFolder(store, body);
        if (!view || !store.removeRoot(view->root.rootKey))
            return noSuchShare();
        publishShare(context, ShareNotice::Kind::Removed, *view, body);
        return ApiAnswer::json({{"code", 0}});
    });
    // {rootKey, name}: the owner renames the share's root folder.
    addJson(routes, "POST", "/share/rename", [&store, &context](const ApiRequest&, const nlohmann::json& body) {
        // Holds the state before the rename, the only source of the old name. With no remote name
        // set, renaming "Plans" to "Archive" publishes the name "Archive" and the old name
        // "Plans".
        const auto before = shareRootFolder(store, body);
        if (!before)
            return noSuchShare();
        const auto result = store.renameShareRoot(before->root.rootKey, body.at("name").get<std::string>());
        // Reading result.view without a check relies on renameShareRoot giving a view with every
        // successful result; setShareOwnership is relied on in the same way below.
        if (result.ok())
            publishShare(context, ShareNotice::Kind::Renamed, *result.view, body, shareName(*before));
        return storeAnswer(result);
    });
    // {rootKey, ownership "R" or "W"}: the owner changes the user's right on the share.
    addJson(routes, "POST", "/share/access", [&store, &context](const ApiRequest&, const nlohmann::json& body) {
        const auto view = shareRootFolder(store, body);
        if (!view)
            return noSuchShare();
        // The right is handed to the store as written, without a check here; a refusal comes back
        // as a 409 and publishes nothing.
        const auto result = store.setShareOwnership(view->root.rootKey, body.at("ownership").get<std::string>());
        if (result.ok())
            publishShare(context, ShareNotice::Kind::RightChanged, *result.view, body);
        return storeAnswer(result);
    });
}

} // namespace

// Only registers the routes. The handlers keep references into the context and use them at each
// later request, so the context has to outlive the route table.
void addControlRoutes(RouteTable& routes, ServiceContext& context)
{
    addLogAndFaultRoutes(routes, context);
    addStoreRoutes(routes, context);
    addShareRoutes(routes, context);
}

} // namespace drivesvc
