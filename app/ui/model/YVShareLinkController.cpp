/*
 * Keeps the texts of the share-link window and carries out its actions. Loading fills the name and
 * title first, then looks up the item's tree node and asks the server for its link; the answer is
 * moved to the main queue, checked, written into the fields and announced through one callback.
 * Deleting and opening the settings look the node up again by path, so they work on the node of
 * that moment, and both close the window without waiting for a result. Everything outside is
 * reached through the Services functions.
 */
#include "app/ui/model/YVShareLinkController.h"

#include "app/finder/YVFinderExtensionHelper.h"
#include "app/finder/menu/YVFinderMenuAction.h"
#include "app/foundation/YVJsonFields.h"
#include "app/localfolder/YVAlertManager.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVMakeUrl.h"
#include "app/serverapi/YVOpenUrlTool.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeBase.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "app/ui/model/YVTextPieces.h"
#include "app/ui/model/YVUIText.h"
#include "platform/core/MainQueue.h"
#include "platform/http/HttpRequest.h"
#include "platform/process/UrlOpener.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>

namespace {

constexpr const char* kShareLinkEllipsis = "...";
// The cut: six characters from the middle less three, each pass three characters shorter.
constexpr std::size_t kShareLinkCutLength = 6;
constexpr std::size_t kShareLinkCutBack = 3;

std::string shareLinkItemName(const std::string& path)
{
    auto name = std::filesystem::path(path).filename().string();
    // A path with a trailing slash has an empty last component, so the name comes from its parent
    // path: "/a/b/" gives "b".
    if (name.empty())
        name = std::filesystem::path(path).parent_path().filename().string();
    return name;
}

// The link share number of the node's share property; 0 without one.
std::int64_t shareLinkNumberOf(const YVMergeBase& node)
{
    const auto property = node.sharePropery();
    // Both levels can be missing. A property without a link share is also what deleteConfirmed
    // leaves on the node after a successful deletion.
    if (!property || !property->linkShare())
        return 0;
    return property->linkShare()->shareNo();
}

bool isLockedForBadge(const YVMergeBase& node)
{
    // Only a file can be locked; a folder counts as unlocked.
    if (node.isDir())
        return false;
    // A node that is neither a folder nor a YVMergeFile makes the cast give null and counts as
    // unlocked too.
    const auto* file = dynamic_cast<const YVMergeFile*>(&node);
    return file && file->isLocked();
}

// The answer's "code" is the text "0" (a number 0 is taken the same).
bool isLinkAnswerSuccess(const nlohmann::json& answer)
{
    // Text that did not parse arrives as a discarded value, which is not an object, so callers can
    // pass a non-throwing parse result straight in.
    if (!answer.is_object())
        return false;
    const auto code = answer.find("code");
    if (code == answer.end())
        return false;
    // The type is tested before each get, because reading a number as a string would throw.
    return (code->is_string() && code->get<std::string>() == "0") ||
           (code->is_number_integer() && code->get<std::int64_t>() == 0);
}

// The date pattern's tokens: yyyy, MM, dd, HH, mm, ss; anything else stays as it is.
std::string shareLinkFormatDate(std::time_t seconds, const std::string& pattern)
{
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. Matching is case-sensitive:
    // "MM" is the month, "mm" the minute.
    const std::pair<const char*, int> tokens[] = {{"yyyy", local.tm_year + 1900}, {"MM", local.tm_mon + 1},
                                                  {"dd", local.tm_mday},          {"HH", local.tm_hour},
                                                  {"mm", local.tm_min},           {"ss", local.tm_sec}};
    std::string result;
    for (std::size_t at = 0; at < pattern.size();) {
        bool matched = false;
        for (const auto& [token, value] : tokens) {
            const std::string_view name(token);
            // compare stops at the pattern's end, so a single "d" left there matches no token and
            // is copied as it is.
            if (pattern.compare(at, name.size(), name) == 0) {
                auto digits = std::to_string(value);
                // Pads with zeros to the token's width and never cuts: with "yyyy.MM.dd", 5 March
                // 2024 becomes "2024.03.05".
                if (digits.size() < name.size())
                    digits.insert(0, name.size() - digits.size(), '0');
                result += digits;
                at += name.size();
                matched = true;
                break;
            }
        }
        if (!matched)
            result += pattern[at++];
    }
    return result;
}

} // namespace

YVShareLinkController::Services YVShareLinkController::Services::live()
{
    Services services;
    services.nodeForPath = [](const std::string& path) { return YVTreeNodeManger::getTreeNodeWithPath(path); };
    services.getShareLink = [](const std::string& key, const std::string& shareNo, const std::string& path,
                               Answer answer) {
        // Both outcomes end in the same Answer: the body as JSON text, or nullopt for an error.
        // The error's details are dropped here, so the controller can tell only that the request
        // failed.
        YVServerDataModel::getShareLinkWithResourceKey(
            key, shareNo, path, [answer](const nlohmann::json& body) { answer(body.dump()); },
            [answer](const YVError&) { answer(std::nullopt); });
    };
    services.deleteShareLink = [](const std::string& key, std::int64_t shareNo, const std::string& path,
                                  Answer answer) {
        YVServerDataModel::deleteShareLinkWithResourceKey(
            key, shareNo, path, [answer](const nlohmann::json& body) { answer(body.dump()); },
            [answer](const YVError&) { answer(std::nullopt); });
    };
    services.openUrl = [](const std::string& url) { platform::UrlOpener::open(url); };
    services.openWebPage = [](const std::string& redirectUrl) {
        YVOpenUrlTool::openWebUrl(YVOpenUrlTool::kTransferByCodeFormat, redirectUrl, false);
    };
    services.copyLink = [](const std::string& link, const std::string& path) {
        YVFinderMenuAction::copyLinkAndShowNotificationWithShareLink(link, path);
    };
    services.onMain = [](std::function<void()> block) { platform::MainQueue::shared().post(std::move(block)); };
    return services;
}

// alive_ holds a pointer back to this object, and pending answers keep only a weak reference to
// it. Once the controller is destroyed their lock() fails. A copy would share the pointer to the
// first object, which is why copying must stay deleted.
YVShareLinkController::YVShareLinkController(std::string path, bool isManageLink, Measure measure, Services services)
    : path_(std::move(path)), isManageLink_(isManageLink), measure_(std::move(measure)), services_(std::move(services)),
      alive_(std::make_shared<YVShareLinkController*>(this))
{
}

YVShareLinkController::~YVShareLinkController() = default;

std::string YVShareLinkController::shareLinkTypeString(const std::string& linkType, const std::string& permission, bool)
{
    std::string type;
    if (linkType == "P")
        type = YVUIText::text("mount_link_manage_authority_password");
    else if (linkType == "A")
        type = YVUIText::text("mount_link_manage_authority_anyone");
    else if (linkType == "O")
        type = YVUIText::text("mount_link_manage_authority_employee");
    // Every permission other than "R", an empty one included, reads as the edit right.
    const auto right =
        YVUIText::text(permission == "R" ? "mount_link_manage_authority_read" : "mount_link_manage_authority_edit");
    // An unknown link type leaves `type` empty, and the slash goes with it. "P" with "R" gives the
    // password text, a slash and the read text.
    return type.empty() ? right : type + "/" + right;
}

std::string YVShareLinkController::expirationText(std::int64_t expireDateMs)
{
    // The division drops the rest, so values from 1 to 999 ms also give 0 and read as no expiry;
    // 1000 is the first value shown as a date.
    const std::int64_t seconds = expireDateMs / 1000;
    if (seconds <= 0)
        return YVUIText::text("mount_link_manage_expiration_none");
    // The date pattern is itself a text from the table, so its order and separators come from
    // there.
    return shareLinkFormatDate(static_cast<std::time_t>(seconds), YVUIText::text("mount_link_manage_expiration_date"));
}

std::string YVShareLinkController::limitedLengthString(double limit, const std::string& origin, const Measure& measure)
{
    if (limit <= 0 || !measure)
        return origin;
    // Cut on whole characters, so the name stays valid text.
    auto text = YVTextPieces::toCodePoints(origin);
    auto shown = origin;
    // The length test keeps `start` from going below zero: at 7 characters it is 7 / 2 - 3 = 0. It
    // also ends the loop, so a very small limit can still be exceeded by the result. "abcdefghij"
    // becomes "ab...ij" and, if that is too wide, "...j". Each new cut covers the earlier dots, so
    // they do not pile up.
    while (measure(shown) > limit && text.size() > kShareLinkCutLength) {
        const std::size_t start = text.size() / 2 - kShareLinkCutBack;
        text.replace(start, kShareLinkCutLength, YVTextPieces::toCodePoints(kShareLinkEllipsis));
        shown = YVTextPieces::fromCodePoints(text);
    }
    return shown;
}

std::string YVShareLinkController::linkSettingsUrl(const std::string& siteUrl, const std::string& resourceKey)
{
    return siteUrl + kLinkManagePage + platform::percentEncode(resourceKey);
}

void YVShareLinkController::windowDidLoad()
{
    const auto name = shareLinkItemName(path_);
    // The tooltip keeps the full name, since fileName may lose its middle. These texts are set
    // before the request goes out; link, authority and expiration follow with a successful answer.
    fields_.fileNameToolTip = name;
    fields_.fileName = limitedLengthString(kFileNameWidth, name, measure_);
    fields_.title = YVUIText::text(isManageLink_ ? "finder_menu_link_manage" : "mount_link_manage_title");
    loadShareLink();
}

void YVShareLinkController::loadShareLink()
{
    const auto node = services_.nodeForPath ? services_.nodeForPath(path_) : nullptr;
    // Without a node there is no key to ask for; the link fields stay as they are and no change is
    // announced.
    if (!node || !services_.getShareLink)
        return;
    const bool isFolder = node->isDir();
    // The answer can come on any thread and after the window is gone. The callback therefore holds
    // its own copy of onMain and reaches the controller only through the weak pointer, locked on
    // the main queue.
    std::weak_ptr<YVShareLinkController*> alive = alive_;
    auto onMain = services_.onMain;
    services_.getShareLink(node->resourceKey(), std::to_string(shareLinkNumberOf(*node)), node->getRelativePath(),
                           [alive, onMain, isFolder](const std::optional<std::string>& body) {
                               // A failed request ends here without touching the fields or telling
                               // the view.
                               if (!body)
                                   return;
                               onMain([alive, isFolder, body = *body] {
                                   if (const auto self = alive.lock())
                                       (*self)->applyLinkAnswer(body, isFolder);
                               });
                           });
}

void YVShareLinkController::applyLinkAnswer(const std::string& bodyJson, bool isFolder)
{
    const auto answer = nlohmann::json::parse(bodyJson, nullptr, false);
    if (!isLinkAnswerSuccess(answer))
        return;
    // An answer marked successful but without a result object also leaves the fields unchanged.
    const auto result = answer.find("result");
    if (result == answer.end() || !result->is_object())
        return;
    fields_.expiration = expirationText(YVJsonFields::integer(*result, "expireDate"));
    // The permission is read from the answer's "ownership" value, where "R" selects the read text.
    fields_.authority = shareLinkTypeString(YVJsonFields::text(*result, "linkType"),
                                            YVJsonFields::text(*result, "ownership"), isFolder);
    fields_.link = YVJsonFields::text(*result, "linkUrl");
    // Called once after all three fields are set, so the view does not see a new link beside an
    // old expiry.
    if (fieldsChanged_)
        fieldsChanged_();
}

void YVShareLinkController::clickGesture()
{
    // The link is empty until an answer has been applied, so an earlier click does nothing.
    if (!fields_.link.empty() && services_.openUrl)
        services_.openUrl(fields_.link);
}

void YVShareLinkController::copyClicked()
{
    if (services_.copyLink)
        services_.copyLink(fields_.link, path_);
}

void YVShareLinkController::deleteConfirmed()
{
    const auto node = services_.nodeForPath ? services_.nodeForPath(path_) : nullptr;
    if (!node || !services_.deleteShareLink) {
        YVLogInfo(YVLogCategoryUserAction, "share link: no node for the item, nothing to delete");
        close();
        return;
    }
    // The window closes before the answer may arrive, so the callback owns the path and the node
    // and does not use the controller.
    const auto path = path_;
    services_.deleteShareLink(
        node->resourceKey(), shareLinkNumberOf(*node), node->getRelativePath(),
        [node, path](const std::optional<std::string>& body) {
            // A missing body is tested first, as there is nothing to parse then. Text that is not
            // JSON counts as a failure too, without an exception.
            if (!body || !isLinkAnswerSuccess(nlohmann::json::parse(*body, nullptr, false))) {
                // The link is still there: the user hears of it, the node keeps its link share.
                YVAlertManager::shared().showAlertWithTitle("finder_menu_alert_cancelsharefail_title",
                                                            "finder_menu_alert_cancelsharefail", "OK", {});
                return;
            }
            // Changes a copy, so others holding the node's old property object do not see it
            // change. The rest of the property is kept; only the link share is cleared.
            auto property = node->sharePropery() ? std::make_shared<YVFileSharedProperty>(*node->sharePropery())
                                                 : std::make_shared<YVFileSharedProperty>();
            property->setLinkShare(std::nullopt);
            node->setSharePropery(property);
            // Runs after the node has its new property. The mask keeps the low 16 bits of the icon
            // state, so the cast to uint16_t loses nothing further.
            YVFinderExtensionHelper::sendMessageToUpdateFinderIcon(
                path, static_cast<std::uint16_t>(node->getFinderIconState() & 0xFFFF), isLockedForBadge(*node), false);
            // Saves the same property object the node now holds, so both carry the same content.
            YVSharePropertyHelper::saveSharePropertyToPath(path, property.get());
        });
    close();
}

void YVShareLinkController::settingsClicked()
{
    // The page needs the item's key: without a node there is no page to open.
    const auto node = services_.nodeForPath ? services_.nodeForPath(path_) : nullptr;
    if (!node)
        YVLogInfo(YVLogCategoryUserAction, "share link: no node for the item, no settings page");
    else if (services_.openWebPage)
        services_.openWebPage(linkSettingsUrl(YVMakeUrl::driveWebBaseUrl(), node->resourceKey()));
    // The window closes whether or not a page was opened.
    close();
}

void YVShareLinkController::closeClicked()
{
    close();
}

void YVShareLinkController::close()
{
    // Callers make this their last step, and new steps belong before it, because the closer may
    // end the window and the controller with it.
    if (closer_)
        closer_();
}
