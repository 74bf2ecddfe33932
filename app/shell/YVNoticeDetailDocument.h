#pragma once

// The notice detail window's model: one notice's detail page in a web view, with update and later buttons
// when it was opened for an update. One window at a time: showing another notice reuses it and keeps its
// place. Addresses other than the detail page (links, new windows) open in the browser, and only web
// addresses do; anything else is logged and dropped, so a page cannot start local handlers. Main thread.

#include "app/foundation/YVWindowGeometry.h"
#include "app/rest/YVNoticeModel.h"
#include "app/shell/YVDocument.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class YVNoticeManager;

class YVNoticeDetailDocument : public YVDocument
{
public:
    static constexpr const char* kDocumentType = "YVNoticeDetailDocumentType";
    static constexpr double kWindowSize = 500;

    // What the Qt view does for the model.
    struct View
    {
        std::function<void()> show;
        std::function<void()> close;
        std::function<void(const std::string& url)> load;
        // Buttons or progress changed.
        std::function<void()> changed;
        // Moves the window's bottom-left corner (y grows upwards).
        std::function<void(YVPoint origin)> moveTo;
    };
    // What the model reads of the desktop and hands to it.
    struct Desktop
    {
        // The main screen's visible area; nothing without a screen.
        std::function<std::optional<YVRect>()> visibleArea;
        std::function<double()> mouseX;
        // Opens an address in the default browser.
        std::function<void(const std::string& url)> openUrl;
    };

    YVNoticeDetailDocument(YVNoticeManager& manager, Desktop desktop);

    void setView(View view) { view_ = std::move(view); }

    // Shows the notice in the open detail window, or in a new one placed beside `fromWindow` (centred on the
    // screen without it), made through the shared document controller. Nothing when no window can be made.
    static std::shared_ptr<YVNoticeDetailDocument> showNotice(const YVNoticeModel& notice,
                                                              const std::optional<YVRect>& fromWindow,
                                                              bool updateEnable);
    // Where a new window goes.
    YVPoint initialOrigin(const std::optional<YVRect>& fromWindow) const;

    void loadDetailUrl(const std::string& url);
    const std::string& requestUrl() const { return requestUrl_; }
    void setCancelUpdateBlock(std::function<void()> block) { cancelUpdateBlock_ = std::move(block); }
    const std::optional<YVNoticeModel>& updateNotice() const { return updateNotice_; }

    // What the window shows.
    bool showsButtons() const { return showsButtons_; }
    bool hasLaterButton() const { return hasLaterButton_; }
    bool showsProgress() const { return showsProgress_; }
    // The buttons' titles are the update popup's.
    static std::string displayName();

    // The page's events. A navigation of the main frame: YES to show it here; NO when it went to the browser.
    bool decidePolicyForNavigation(const std::string& url);
    void newWindowRequested(const std::string& url);
    // A frame finished loading; a failed load leaves the progress running.
    void didFinishLoad(bool ok);

    // The buttons.
    void updateButtonClicked();
    void laterButtonClicked();

protected:
    void showWindow() override;
    void closeWindow() override;

private:
    void present(const YVNoticeModel& notice, bool updateEnable);
    void openOutside(const std::string& url);
    void changed();

    YVNoticeManager& manager_;
    Desktop desktop_;
    View view_;
    std::string requestUrl_;
    std::optional<YVNoticeModel> updateNotice_;
    std::function<void()> cancelUpdateBlock_;
    bool showsButtons_ = false;
    bool hasLaterButton_ = true;
    bool showsProgress_ = false;
};
