/*
 * Keeps a login waiting while the user logs out other devices, then answers it through a stored
 * block. A kick-out leads to a fresh fetch, the new list is stored and the view is told to redraw.
 * Replies may arrive on other threads, so they hop to the main queue and hold the document weakly.
 * The document must be owned by a shared_ptr; otherwise the weak pointers are empty and the
 * replies are dropped.
 */
#include "app/ui/model/YVLoginListDocument.h"

#include "app/logging/YVLog.h"
#include "app/rest/YVNetwork.h"
#include "app/session/records/YVLoginManager.h"
#include "platform/core/MainQueue.h"
#include "platform/dispatch/DispatchQueue.h"

YVLoginListDocument::Actions YVLoginListDocument::Actions::live()
{
    Actions actions;
    actions.myClientKey = [] { return YVLoginManager::defaultManager().getMqttClientkey().value_or(""); };
    actions.kickout = [](const std::string& myKey, const std::string& clientKey, std::function<void()> done) {
        // The keys are captured by value because the references end when this call returns, before
        // the queued block runs.
        platform::DispatchQueue::global().async([myKey, clientKey, done] {
            YVNetwork::kickout(
                myKey, clientKey, std::nullopt, [done](bool) { done(); },
                [done](const YVNetworkError& error) {
                    YVLogError(YVLogCategoryLogin, "kickout failed: {}", error.description());
                    done();
                });
        });
    };
    actions.loginList = [](std::function<void(const std::vector<YVLoginDevice>&)> answer) {
        YVLoginManager::defaultManager().loginListIngnoreSelf(true, std::move(answer), nullptr);
    };
    return actions;
}

YVLoginListDocument::YVLoginListDocument(Actions actions) : actions_(std::move(actions)) {}

void YVLoginListDocument::onMain(std::function<void(YVLoginListDocument&)> block)
{
    // The queued block does not keep the document alive; if the document goes first, the block is
    // skipped.
    std::weak_ptr<YVLoginListDocument> alive = weak_from_this();
    platform::MainQueue::shared().post([alive, block = std::move(block)] {
        if (auto document = alive.lock())
            block(*document);
    });
}

void YVLoginListDocument::showLoginList(std::vector<YVLoginDevice> list, CloseBlock windowCloseBlock)
{
    // The login that waited here gets its answer before the new one takes its place.
    if (auto earlier = std::exchange(windowCloseBlock_, nullptr))
        earlier(false);
    // The block and open_ are in place before changed_ and showHook_ run, so a hook that answers
    // at once reaches the new login.
    windowCloseBlock_ = std::move(windowCloseBlock);
    open_ = true;
    setLoginList(std::move(list));
    if (showHook_)
        showHook_();
}

void YVLoginListDocument::setLoginList(std::vector<YVLoginDevice> list)
{
    loginList_ = std::move(list);
    if (changed_)
        changed_();
}

YVAlreadyLoginCell YVLoginListDocument::cellForRow(std::size_t row)
{
    std::weak_ptr<YVLoginListDocument> alive = weak_from_this();
    // at() throws std::out_of_range for a row beyond the list. The cell's callback is weak, so a
    // cell that outlives the document does nothing when pressed.
    return YVAlreadyLoginCell(loginList_.at(row), [alive](const YVLoginDevice& device) {
        if (auto document = alive.lock())
            document->kickOutWithUserInfo(device);
    });
}

std::string YVLoginListDocument::displayName()
{
    return "Other Devices Are Logged In";
}

std::string YVLoginListDocument::descLabel()
{
    return "Your account is logged in on too many other devices. Log out at least one of them to log in here.";
}

std::string YVLoginListDocument::okTitle()
{
    return "OK";
}

std::string YVLoginListDocument::cancelTitle()
{
    return "Cancel";
}

void YVLoginListDocument::kickOutWithUserInfo(const YVLoginDevice& device)
{
    std::weak_ptr<YVLoginListDocument> alive = weak_from_this();
    // The row stays in the list until the fetch that follows brings a new one. Unlike the window
    // hooks, the actions are called without a test, so they must be set.
    actions_.kickout(actions_.myClientKey(), device.clientKey(), [alive] {
        // Success and failure alike: the list is fetched again.
        if (auto document = alive.lock())
            document->onMain([](YVLoginListDocument& self) { self.loginListChanged(); });
    });
}

void YVLoginListDocument::loginListChanged()
{
    std::weak_ptr<YVLoginListDocument> alive = weak_from_this();
    actions_.loginList([alive](const std::vector<YVLoginDevice>& list) {
        // The list is copied into the block, since the reference may not last until the main queue
        // runs it.
        if (auto document = alive.lock())
            document->onMain([list](YVLoginListDocument& self) { self.setLoginList(list); });
    });
}

void YVLoginListDocument::okBtnPressed()
{
    // Judges the list held now, without waiting for a fetch under way: 2 devices answer true, 3
    // answer false. The window closes in both cases.
    answer(loginList_.size() < kMultiLoginLimit);
}

void YVLoginListDocument::cancleBtnPressed()
{
    answer(false);
}

void YVLoginListDocument::answer(bool goOn)
{
    open_ = false;
    // The member is emptied before the call, so a second press or a nested call finds no block and
    // the login is not answered twice.
    if (auto block = std::exchange(windowCloseBlock_, nullptr))
        block(goOn);
    if (closeHook_)
        closeHook_();
}

void YVLoginListDocument::setWindowHooks(std::function<void()> show, std::function<void()> close,
                                         std::function<void()> changed)
{
    // Each hook may be empty and is then skipped. When a list is shown, changed_ runs before
    // showHook_.
    showHook_ = std::move(show);
    closeHook_ = std::move(close);
    changed_ = std::move(changed);
}
