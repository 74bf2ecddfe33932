#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class YVMergeBase;

// The share-link window's state and actions without Qt: the item's name shortened to fit, the link read
// from the server, its access and expiry texts; copy, delete after confirmation, and the link settings on
// the web. The view shows `fields()` and calls the actions; it installs the closer.
// Main thread; server answers are brought back to the main queue before the fields change.
class YVShareLinkController
{
public:
    // The window's width for the item's name, in the field font's units.
    static constexpr double kFileNameWidth = 424;
    static constexpr const char* kLinkManagePage = "/forward?cmd=shortcut&page=linkManage/";

    // What the window shows.
    struct Fields
    {
        std::string title;
        std::string fileName;
        std::string fileNameToolTip;
        std::string link;
        std::string authority;
        std::string expiration;
    };

    // What the controller reaches outside itself; `live()` is the application's.
    struct Services
    {
        using Answer = std::function<void(const std::optional<std::string>& bodyJson)>;
        std::function<std::shared_ptr<YVMergeBase>(const std::string& path)> nodeForPath;
        // The link of a key: the answer's JSON text on success, nothing on failure; any thread.
        std::function<void(const std::string& key, const std::string& shareNo, const std::string& path, Answer)>
            getShareLink;
        std::function<void(const std::string& key, std::int64_t shareNo, const std::string& path, Answer)>
            deleteShareLink;
        std::function<void(const std::string& url)> openUrl;
        // Opens a page of the drive web site signed in (the transfer-by-code page).
        std::function<void(const std::string& redirectUrl)> openWebPage;
        // Puts the link on the pasteboard and tells the user which item's link it is.
        std::function<void(const std::string& link, const std::string& path)> copyLink;
        // Runs a block on the main queue.
        std::function<void(std::function<void()>)> onMain;

        static Services live();
    };

    using Measure = std::function<double(const std::string& text)>;

    YVShareLinkController(std::string path, bool isManageLink, Measure measure, Services services);
    ~YVShareLinkController();
    YVShareLinkController(const YVShareLinkController&) = delete;
    YVShareLinkController& operator=(const YVShareLinkController&) = delete;

    // ---- texts ----

    // "type/right", or the right alone for an unknown type; the folder flag changes nothing.
    static std::string shareLinkTypeString(const std::string& linkType, const std::string& permission, bool isFolder);
    // The no-expiry text for a value not above 0 (milliseconds since 1970), else the date in the local
    // time zone with the window's date pattern.
    static std::string expirationText(std::int64_t expireDateMs);
    // The text shortened in the middle, "..." in place of the cut, until it measures within `limit`.
    static std::string limitedLengthString(double limit, const std::string& origin, const Measure& measure);
    // The link settings page of the drive web site for an item; the key is percent-encoded.
    static std::string linkSettingsUrl(const std::string& siteUrl, const std::string& resourceKey);

    // ---- the window ----

    const std::string& path() const { return path_; }
    bool isManageLink() const { return isManageLink_; }
    const Fields& fields() const { return fields_; }
    // Called when the fields changed after a server answer.
    void setFieldsChanged(std::function<void()> changed) { fieldsChanged_ = std::move(changed); }
    // Closes the window (the view).
    void setCloser(std::function<void()> closer) { closer_ = std::move(closer); }

    // Fills the texts and reads the link.
    void windowDidLoad();
    void loadShareLink();
    // A click on the link field: opens a link that is there.
    void clickGesture();
    void copyClicked();
    // The user confirmed the deletion: the request goes, the window closes at once.
    void deleteConfirmed();
    void settingsClicked();
    void closeClicked();

private:
    void applyLinkAnswer(const std::string& bodyJson, bool isFolder);
    void close();

    std::string path_;
    bool isManageLink_;
    Measure measure_;
    Services services_;
    Fields fields_;
    std::function<void()> fieldsChanged_;
    std::function<void()> closer_;
    // Answers that come after the window is gone change nothing.
    std::shared_ptr<YVShareLinkController*> alive_;
};
