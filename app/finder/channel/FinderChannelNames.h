/*
 * Gives both ends of the channel one spelling of each name and one number for each message kind.
 * The connector picks its listening port and its peer's port from here by role, so a changed value
 * takes effect only when both processes are built with it.
 */
#pragma once

// Names the application, the helper service and the file-manager module share: ports, the service,
// broadcasts and the keys of their JSON payloads.
namespace finder_channel {

constexpr const char* kAppGroup = "group.com.pemramobile.pemradrive.Tesmar";
// The connector in the service role sends to this port and listens on the client one; in the
// extension role it is the other way round.
constexpr const char* kHostPortName = "group.com.pemramobile.pemradrive.Tesmar.host";
constexpr const char* kClientPortName = "group.com.pemramobile.pemradrive.Tesmar.client";
constexpr const char* kHelperServiceName = "com.pemramobile.pemradrive.Tesmar";
constexpr const char* kFinderSendQueueLabel = "label.finder.to.ipcmessage.drive";

constexpr const char* kOpenWithHostPortName = "K9ZQ4TR2XM.FileLaunchHelper-Pemra.host";
constexpr const char* kOpenWithClientPortName = "K9ZQ4TR2XM.FileLaunchHelper-Pemra.client";
constexpr const char* kOpenWithSendQueueLabel = "label.open.with.to.ipcmessage.drive";
constexpr const char* kShowAlertNotification = "SHOW_ALERT_NOTIFICATION";

constexpr const char* kWillShowMenuNotification = "YVFinderWillShowMenuNotification_KPEMRA";
constexpr const char* kMenuClickedNotification = "YVFinderMenuClickedNotification_KPEMRA";
constexpr const char* kFileIconNotification = "YVFinderFileIconNotification_KPEMRA";
constexpr const char* kExtensionRestartNotification = "YVFinderExtensionRestartNotification_KPEMRA";

constexpr const char* kSyncPathKey = "YVFinderSyncPathKey";
constexpr const char* kSyncStatusKey = "YVFinderSyncStatusKey";
constexpr const char* kFinderPathKey = "kFinderPathKey";
constexpr const char* kMenuItemInfoKey = "kFinderMenuItemInfoKey";
constexpr const char* kMenuItemNameKey = "kFinderMenuItemNameKey";
constexpr const char* kMenuItemActionKey = "kFinderMenuItemActionKey";
constexpr const char* kMenuItemCurrentStatusKey = "kFinderMenuItemCurrentStatus";

constexpr const char* kProcessRecordFile = "shared.plist";
constexpr const char* kProcessRecordKey = "lastProccessID";

// Message ids on the extension's port.
enum FinderMessageId : int {
    // The values travel between processes as plain integers, so they are written out and must stay
    // as they are. The connector's own running counter starts at 20, above them, and is negated in
    // the extension role.
    kBadgeUpdateMessage = 0,
    kSyncRootsMessage = 2,
    kMenuMessage = 6,
    kStatusListMessage = 10,
    kClearMessage = 11,
};

} // namespace finder_channel
