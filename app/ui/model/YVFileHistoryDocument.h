#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class YVMergeBase;

// The file-history window's side of its page: the page sends named messages, the document answers by
// calling the page's functions with JSON text. Scripts run in the page one at a time, in the order they
// were given; a long answer goes in pieces of at most 16000 UTF-16 units, each a JSON string literal (so
// any text reaches the page unchanged), then "END". Server calls and the database run off the GUI thread;
// their answers come back on the main queue. Main thread.
class YVFileHistoryDocument
{
public:
    static constexpr std::size_t kPieceUnits = 16000;
    // How long "locate" waits for the server and the database before it says the item is gone.
    static constexpr std::chrono::seconds kLocateBound{5};
    static constexpr const char* kPlatform = "Linux";
    static constexpr const char* kSetupScript =
        "document.body.setAttribute('oncontextmenu', 'event.preventDefault();');";

    // The message names the page may send, in the order they are registered.
    static const std::vector<std::string>& messageNames();

    // A message body as the page sent it: a text, an object (as JSON text) or anything else.
    struct MessageBody
    {
        enum class Kind { Text, Object, Other };
        Kind kind = Kind::Other;
        std::string text;
    };

    struct Services
    {
        // The answer's JSON text, or nothing on failure; any thread.
        using Answer = std::function<void(const std::optional<std::string>& json)>;
        // Runs a script in the page; `done` when it finished (the view's web page).
        std::function<void(const std::string& script, std::function<void()> done)> runScript;
        std::function<void(std::int64_t location, const std::string& key, std::int64_t limit,
                           const std::optional<std::string>& pageKey, Answer)>
            getActivityList;
        std::function<void(const std::string& location, const std::string& ownerId, const std::string& type,
                           std::int64_t resourceNo, Answer)>
            getActivityResource;
        // The relative path of the database row of a key; may block (any thread but the GUI's).
        std::function<std::optional<std::string>(const std::string& resourceKey)> relativePathForKey;
        // Shows the item in the file manager; true when shown.
        std::function<bool(const std::string& path)> revealInFileManager;
        std::function<void(const std::string& title, const std::string& message, const std::string& button)> alert;
        std::function<std::string(const std::string& key)> localized;
        std::function<std::string()> syncRootPath;
        std::function<std::string()> timeZone;
        std::function<std::int64_t(const std::string& relativePath)> resourceLocationForPath;
        // Runs a block on the main queue; `runOffMain` on a worker.
        std::function<void(std::function<void()>)> onMain;
        std::function<void(std::function<void()>)> runOffMain;
        std::function<void(std::chrono::milliseconds, std::function<void()>)> onMainAfter;
        std::chrono::milliseconds locateBound = kLocateBound;

        static Services live();
    };

    explicit YVFileHistoryDocument(Services services);
    ~YVFileHistoryDocument();
    YVFileHistoryDocument(const YVFileHistoryDocument&) = delete;
    YVFileHistoryDocument& operator=(const YVFileHistoryDocument&) = delete;

    void setNode(std::shared_ptr<YVMergeBase> node) { node_ = std::move(node); }
    const std::shared_ptr<YVMergeBase>& node() const { return node_; }

    // Entry of every message of the page.
    void didReceiveScriptMessage(const std::string& name, const MessageBody& body);
    // After the page loaded: its context menu off.
    void didFinishNavigation() { evaluateJavaScript(kSetupScript); }

    // ---- the bridge ----

    // `function(<text as a JSON string literal>)`.
    static std::string callScript(const std::string& function, const std::string& text);
    // The scripts that hand `text` to `function` in pieces, then "END".
    static std::vector<std::string> pieceScripts(const std::string& function, const std::string& text);
    // The item description of "showHistory" as JSON text.
    static std::string itemDescription(const YVMergeBase& node, const Services& services);
    // The display name the file manager gives a path: its last component without ".localized".
    static std::string displayName(const std::string& path);

    void jsCallParam(const std::string& function, const std::string& objectJson);
    void jsCallString(const std::string& function, const std::string& text);
    // The serial runner: appends a script, starts the first when none runs; nothing given starts the next.
    void evaluateJavaScript(const std::optional<std::string>& script);
    // Scripts given and not yet finished, the running one first.
    std::size_t pendingScripts() const { return scripts_.size(); }

private:
    void jsCallbackKey(const std::string& key);
    void jsCallbackParam(const std::string& name, const std::string& paramsJson);
    void showHistory();
    void locateFile(const std::string& paramsJson);
    void getActivityList(const std::string& paramsJson);
    void scriptFinished();

    Services services_;
    std::shared_ptr<YVMergeBase> node_;
    std::deque<std::string> scripts_;
    std::shared_ptr<YVFileHistoryDocument*> alive_;
};
