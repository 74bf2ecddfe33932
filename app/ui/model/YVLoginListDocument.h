#pragma once

#include "app/rest/YVLoginDevice.h"
#include "app/ui/model/YVAlreadyLoginCell.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The other-clients window's model: a login that found three or more other clients of the user waits here
// until the user logs some of them out and presses OK (YES when fewer than three remain) or gives up
// (Cancel or the close button: NO). Every login gets exactly one answer. Main queue only; the network's
// answers come back through the main queue.
class YVLoginListDocument : public std::enable_shared_from_this<YVLoginListDocument>
{
public:
    static constexpr int kRowHeight = 90;
    static constexpr std::size_t kMultiLoginLimit = 3;

    // What the window asks of the login session and the network.
    struct Actions
    {
        // This program's push client key, "" when none.
        std::function<std::string()> myClientKey;
        // Logs one client out; `done` runs once, success or not, on any thread.
        std::function<void(const std::string& myKey, const std::string& clientKey, std::function<void()> done)> kickout;
        // The other clients again (not this one); nothing when the request failed. Any thread.
        std::function<void(std::function<void(const std::vector<YVLoginDevice>&)>)> loginList;
        static Actions live();
    };
    using CloseBlock = std::function<void(bool)>;

    explicit YVLoginListDocument(Actions actions);

    // A login's request: shows the list and waits for the answer. A request while the window is open reuses
    // it; the earlier login's block is answered NO first, as a cancelled window would.
    void showLoginList(std::vector<YVLoginDevice> list, CloseBlock windowCloseBlock);

    // What the window shows.
    bool isOpen() const { return open_; }
    const std::vector<YVLoginDevice>& loginList() const { return loginList_; }
    void setLoginList(std::vector<YVLoginDevice> list);
    std::size_t numberOfRows() const { return loginList_.size(); }
    YVAlreadyLoginCell cellForRow(std::size_t row);
    static std::string displayName();
    static std::string descLabel();
    static std::string okTitle();
    static std::string cancelTitle();

    // Actions.
    void kickOutWithUserInfo(const YVLoginDevice& device);
    void loginListChanged();
    void okBtnPressed();
    void cancleBtnPressed();

    // The view: shown, closed, and redrawn after every change.
    void setWindowHooks(std::function<void()> show, std::function<void()> close, std::function<void()> changed);

private:
    void answer(bool goOn);
    void onMain(std::function<void(YVLoginListDocument&)> block);

    Actions actions_;
    std::vector<YVLoginDevice> loginList_;
    CloseBlock windowCloseBlock_;
    bool open_ = false;
    std::function<void()> showHook_;
    std::function<void()> closeHook_;
    std::function<void()> changed_;
};
