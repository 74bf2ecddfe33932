#pragma once

// Log categories: the name of each is the first field of the local line and the "errorCode" of the
// remote record. Id 1 and every id outside 2..35 are named "login".
enum YVLogCategory : int {
    YVLogCategoryLogin = 1,
    YVLogCategoryBuildTree = 2,
    YVLogCategoryBuildTreeLocal = 3,
    YVLogCategoryBuildTreeDB = 4,
    YVLogCategoryBuildTreeServer = 5,
    YVLogCategoryDetermine = 6,
    YVLogCategoryDetermineMonitor = 7,
    YVLogCategoryDetermineMqtt = 8,
    YVLogCategorySyncLoop = 9,
    YVLogCategorySyncControl = 10,
    YVLogCategoryFileWatch = 11,
    YVLogCategoryEndpoint = 12,
    YVLogCategoryNotice = 13,
    YVLogCategoryUserAction = 14,
    YVLogCategoryUpgrade = 15,
    YVLogCategoryChangeSyncConfig = 16,
    YVLogCategoryFileDownload = 17,
    YVLogCategoryFileUpload = 18,
    YVLogCategoryApiResult = 19,
    YVLogCategoryStorageSence = 20,
    YVLogCategoryRootFolderMissing = 21,
    YVLogCategorySystemStateChanged = 22,
    YVLogCategoryMqttMessage = 23,
    YVLogCategoryDB = 24,
    YVLogCategorySyncAction = 25,
    YVLogCategoryUploadLog = 26,
    YVLogCategoryHubrix = 27,
    YVLogCategoryTreeNode = 28,
    YVLogCategoryFileMigration = 29,
    YVLogCategoryTestCase = 30,
    YVLogCategoryXattr = 31,
    YVLogCategoryFailedItem = 32,
    YVLogCategoryAbort = 33,
    YVLogCategoryLocalPlist = 34,
    YVLogCategoryZep = 35,
};

// The category's name: the table entry for 2..35, otherwise "login".
const char* YVLogCategoryName(int category);
