#pragma once

// Constants shared by the application and its helper programs: extended-attribute names, whose values
// are fixed byte for byte since every program reads them, the identifiers of the application and of the
// access-control helper, and the helper's service name.
struct SystemExtensionSupports
{
    // Posted inside the access-control helper when its client has started.
    static constexpr const char* ES_CLIENT_LAUNCHED_NOTIFICATION = "es_client_launched_notification";
    // The access-control helper's identifier.
    static constexpr const char* SYSTEM_EXTENSION_ID = "com.pemramobile.pemradrive.KaltoPemra-SystemExtension";
    // Marks a placeholder file.
    static constexpr const char* placeholderKey = "attributes.extern.filetype.for.filesystem.yorvi.pemra";
    // Marks a folder in which placeholders may stand.
    static constexpr const char* placeholderTargetKey = "yorvi_folder_sparsefile_flag_pemra";
    // Marks the root folders and the containers the application creates in them.
    static constexpr const char* placeholderRootfolderFlagKey =
        "attributes.extern.filetype.for.yorvi.rootfolderflag.pemra";
    // The service name of the access-control helper.
    static constexpr const char* XPC_CONNECTION_KEY =
        "K9ZQ4TR2XM.com.pemramobile.pemradrive.KaltoPemra-SystemExtension.xpc";
    // The permission record of a file made read-only locally.
    static constexpr const char* YV_XATTR_PROPERTY_FILE_PERMISSION_KEY =
        "attributes.extern.for.permission.editable.pemra";
    // Marks an item of a read-only share.
    static constexpr const char* YV_XATTR_ReadOnly_Key = "calvero.drive.read.only.kaltopemra";
    // Marks a file the server reports as malware.
    static constexpr const char* YV_XATTR_Malware_Key = "calvero.drive.malware.kaltopemra";
    // The guard daemon's socket (root's; every peer is checked) and the ids of the link's messages: the
    // sync-root message, the two questions (reply "1" or "0") and the guard's call-back once it runs.
    static constexpr const char* GUARD_SOCKET_PATH = "/run/yorvi-sync-guard/guard.sock";
    static constexpr int GUARD_MESSAGE_SYNC_INFO = 100;
    static constexpr int GUARD_MESSAGE_CHECK_FULL_DISK_ACCESS = 101;
    static constexpr int GUARD_MESSAGE_CHECK_LAUNCHED = 102;
    static constexpr int GUARD_MESSAGE_DID_LAUNCH = 200;
    // Asks the guard's version (reply: its version text, "1.0.0.1").
    static constexpr int GUARD_MESSAGE_VERSION = 103;
    // Another program opens a placeholder of this user: the guard holds the open and asks the application to
    // bring the file down ({"path", "program"}); the application answers with the result ({"path" as asked,
    // "local": true once the placeholder holds its content, else false and "reason"}).
    static constexpr int GUARD_MESSAGE_FETCH_FOR_OPEN = 201;
    static constexpr int GUARD_MESSAGE_FETCH_RESULT = 104;
    // The guard refused an open of a placeholder of this user after holding it ({"path", "program", "reason",
    // "code": "timeout", "still-online" or "refused"}).
    static constexpr int GUARD_MESSAGE_OPEN_REFUSED = 202;
    // The guard's unit, its program's name and the root helper that turns it on ("enable") or
    // restarts it with the installed program ("replace").
    static constexpr const char* GUARD_UNIT_NAME = "yorvi-sync-guard.service";
    static constexpr const char* GUARD_PROGRAM_NAME = "yorvi-sync-guard";
    static constexpr const char* GUARD_SETUP_HELPER_NAME = "yorvi-sync-guard-setup";
    // The application's identifier; also names its settings folder.
    static constexpr const char* DriveBundleID = "com.pemramobile.pemradrive";
};
