#pragma once

// The exported texts of the log library. The record keys are the contract with the log-collection service:
// every record is one flat JSON object with these keys, and the reserved lists keep custom attributes off them.

#include <array>

// Keys of every log record.
inline constexpr const char* VANTOR_BODY = "body"; // the message, at most 512000 characters
inline constexpr const char* VANTOR_LOG_LEVEL = "logLevel";
inline constexpr const char* VANTOR_LOG_TYPE = "logType"; // "vantor2-log", "VantorInit" for the session log
inline constexpr const char* VANTOR_LOG_TIME = "logTime"; // number: ms since 1970
inline constexpr const char* VANTOR_USER_ID = "UserID";
inline constexpr const char* VANTOR_SDK = "VantorSDK";
inline constexpr const char* VANTOR_SESSION_ID = "SessionID";
inline constexpr const char* VANTOR_TXT_TOKEN = "txtToken";
inline constexpr const char* VANTOR_PROJECT_VERSION = "projectVersion";
inline constexpr const char* VANTOR_BUILD_NUMBER = "buildNumber";
inline constexpr const char* VANTOR_LOG_SOURCE = "logSource";
inline constexpr const char* VANTOR_PLATFORM = "Platform";
inline constexpr const char* VANTOR_DEVICE_MODEL = "DeviceModel";
inline constexpr const char* VANTOR_LOCALE = "Locale";
inline constexpr const char* VANTOR_COUNTRY_CODE = "CountryCode";
inline constexpr const char* VANTOR_HOST = "host";
inline constexpr const char* VANTOR_INSTALL_ID = "VantorInstallID";
inline constexpr const char* VANTOR_DEVICE_ID = "DeviceID";
inline constexpr const char* VANTOR_NETWORK_TYPE = "NetworkType";

// Keys of crash records only ("TotalMemory", "UsedMemory", "AppMemory", "WiredMemory", "CompressedMemory" and
// "FileCache" have no constant).
inline constexpr const char* VANTOR_ARCHITECTURE = "Architecture";
inline constexpr const char* VANTOR_FREE_MEMORY = "FreeMemory";
inline constexpr const char* VANTOR_SYSTEM_METRIC = "SystemMetric";
inline constexpr const char* VANTOR_DMP_FORMAT = "DmpFormat"; // "txt"
inline constexpr const char* VANTOR_DMP_TYPE = "DmpType";     // "client"
inline constexpr const char* VANTOR_DMP_SYMBOL = "DmpSymbol"; // "Successful"

// Keys of a call that passes an exception or an error.
inline constexpr const char* VANTOR_EXCEPTION_TYPE = "ExceptionType";
inline constexpr const char* VANTOR_EXCEPTION_CAUSE = "ExceptionCause";
inline constexpr const char* VANTOR_EXCEPTION_CALL_STACK = "ExceptionCallStack";
inline constexpr const char* VANTOR_ERROR_CODE = "errorCode";
inline constexpr const char* VANTOR_ERROR_DOMAIN = "errorDomain";
inline constexpr const char* VANTOR_ERROR_USERINFO = "errorUserInfo";

// Keys of the session log.
inline constexpr const char* VANTOR_SAVED_SESSION = "SessionSaved";
inline constexpr const char* VANTOR_EVENT = "VantorEvent"; // "AppInstalled", "SessionCreated", "AppUpdated"

// Keys added at upload, never stored.
inline constexpr const char* VANTOR_SEND_TIME = "sendTime";
inline constexpr const char* VANTOR_LOG_ID = "@ulogId";
inline constexpr const char* VANTOR_DMP_DATA = "DmpData";

// Reserved texts that nothing writes but that stay forbidden as custom keys.
inline constexpr const char* VANTOR_PROJECT_KEY = "projectKey";
inline constexpr const char* VANTOR_PROJECT_NAME = "projectName";
inline constexpr const char* VANTOR_EXCEPTION = "Exception";
inline constexpr const char* VANTOR_CAUSE = "Cause";
inline constexpr const char* VANTOR_STACK_TRACE_HASH_KEY = "StackTraceHashkey";
inline constexpr const char* VANTOR_LOCATION = "Location";
inline constexpr const char* VANTOR_DMP_REPORT = "DmpReport";
inline constexpr const char* VANTOR_CARRIER = "Carrier";
inline constexpr const char* VANTOR_FREE_SPACE = "FreeDiskSpace";
inline constexpr const char* VANTOR_PREFERD_LAN = "PreferdLanguage";
inline constexpr const char* VANTOR_JAILBROKEN = "Jailbroken";

// Other texts of the library.
inline constexpr const char* VANTOR_UNKONWN = "Unknown";
inline constexpr const char* VANTOR_BUNDLE_IDENTIFIER = "com.calvero.vantor"; // the library's folder name
inline constexpr const char* VANTOR_CRAH_FILE_PRINAME = "crashReport";
inline constexpr const char* VANTOR_STREAM_FILE_PRINAME = "gz";
inline constexpr const char* VANTOR_DB_TABLE_LOG = "VantorLog";
inline constexpr const char* VANTOR_LOG_RECORD_ID_KEY = "recordId";
inline constexpr const char* VANTOR_LOG_RECORD_CONTENT_KEY = "content";
inline constexpr const char* VANTOR_LOG_ATTACHED_FILE_KEY = "logAttachedFileKey";
inline constexpr const char* VANTOR_LOG_ATTACHED_FILE_PATH = "logAttachedFilePath";

// User-defaults keys.
inline constexpr const char* VANTOR_APP_VERSION_KEY = "appVersionKey";
inline constexpr const char* VANTOR_APP_BUILD_KEY = "appBuildKey";
inline constexpr const char* VANTOR_SDK_VERSION_KEY = "VantorSDKVersionKey";
inline constexpr const char* VANTOR_SDK_LAST_VERSION_KEY = "VantorSDKLastVersionKey";
inline constexpr const char* VANTOR_INSTALL_KEY = "VANTOR2_INSTALL_ID";
inline constexpr const char* VANTOR_INSTALL_DATA_KEY = "VANTOR_INSTALL_ID";
inline constexpr const char* VANTOR_DEVICE_DATA_KEY = "VANTOR_DEVICE_ID";
inline constexpr const char* VANTOR_PROJECT_VERSION_PREFIX_KEY = "projectVersion";

// Names of the diagnostic log.
inline constexpr const char* VANTOR_OS_LOG_DUBUG_CATEGORY = "VantorSDK";
inline constexpr const char* VANTOR_LOGGER_CATEGORY_KEY = "VantorDefaultCategoryKey";
inline constexpr const char* VANTOR_OS_LOG_DEFAULT_SUBSYSTEM = "com.calverocorp.vantor";

// Keys of the system metrics of a crash record.
inline constexpr const char* KMacCPUKey = "CPU";
inline constexpr const char* KMacDiskKey = "Disk";
inline constexpr const char* KMacGPUKey = "GPU";
inline constexpr const char* KMacMemoryKey = "Memory";
inline constexpr const char* KMacOSKey = "OS";

// The key lists of the record steps.
inline constexpr std::array VANTOR_CRASH_ONLY_KEYS{
    VANTOR_ARCHITECTURE, "TotalMemory", VANTOR_FREE_MEMORY,   "UsedMemory",      "AppMemory",     "WiredMemory",
    "CompressedMemory",  "FileCache",   VANTOR_SYSTEM_METRIC, VANTOR_DMP_FORMAT, VANTOR_DMP_TYPE, VANTOR_DMP_SYMBOL};
inline constexpr std::array VANTOR_EXCEPTION_KEYS{VANTOR_EXCEPTION_TYPE,       VANTOR_EXCEPTION_CAUSE,
                                                  VANTOR_EXCEPTION_CALL_STACK, VANTOR_ERROR_CODE,
                                                  VANTOR_ERROR_DOMAIN,         VANTOR_ERROR_USERINFO};
inline constexpr std::array VANTOR_SESSION_KEYS{VANTOR_SAVED_SESSION, VANTOR_EVENT};
inline constexpr std::array VANTOR_UPLOAD_KEYS{VANTOR_SEND_TIME, VANTOR_LOG_ID, VANTOR_DMP_DATA};
// Keys a call or configuration may neither set nor remove (compared ignoring case).
inline constexpr std::array VANTOR_IMMUTABLE_KEYS{VANTOR_TXT_TOKEN,
                                                  VANTOR_PROJECT_KEY,
                                                  VANTOR_PROJECT_VERSION,
                                                  VANTOR_PROJECT_NAME,
                                                  VANTOR_BODY,
                                                  VANTOR_EXCEPTION,
                                                  VANTOR_EXCEPTION_TYPE,
                                                  VANTOR_EXCEPTION_CAUSE,
                                                  VANTOR_CAUSE,
                                                  VANTOR_EXCEPTION_CALL_STACK,
                                                  VANTOR_STACK_TRACE_HASH_KEY,
                                                  VANTOR_LOCATION,
                                                  VANTOR_LOG_LEVEL,
                                                  VANTOR_LOG_TYPE,
                                                  VANTOR_LOG_SOURCE,
                                                  VANTOR_LOG_TIME,
                                                  VANTOR_SEND_TIME,
                                                  VANTOR_SDK,
                                                  VANTOR_INSTALL_ID,
                                                  VANTOR_EVENT,
                                                  VANTOR_SAVED_SESSION,
                                                  VANTOR_SESSION_ID,
                                                  VANTOR_PLATFORM,
                                                  VANTOR_DMP_DATA,
                                                  VANTOR_DMP_REPORT,
                                                  VANTOR_DMP_FORMAT,
                                                  VANTOR_DMP_TYPE,
                                                  VANTOR_DMP_SYMBOL,
                                                  VANTOR_SYSTEM_METRIC,
                                                  VANTOR_USER_ID};
// Device keys a call may not set (compared ignoring case); a configuration may remove them.
inline constexpr std::array VANTOR_UNREWRITEABLE_KEYS{VANTOR_LOCALE,       VANTOR_DEVICE_MODEL, VANTOR_NETWORK_TYPE,
                                                      VANTOR_CARRIER,      VANTOR_FREE_SPACE,   VANTOR_FREE_MEMORY,
                                                      VANTOR_COUNTRY_CODE, VANTOR_PREFERD_LAN,  VANTOR_JAILBROKEN};

// The order in which a record's dictionary is filled; a later step replaces an earlier value of the same key.
enum class VantorRecordFillStep {
    ExceptionAndError = 1, // exception keys, then error keys
    DeviceInformation,     // with "NetworkType"; crash records also their metrics
    RecordBasics,          // "logTime", "logLevel", "body", "logType", "UserID"
    ProjectProperties,     // "VantorSDK", "SessionID", "txtToken", "projectVersion", "buildNumber"
    Configuration,         // custom attributes, then the configuration's removed keys
    CallAttributes,
    CrashDump, // "DmpFormat", "DmpType", "DmpSymbol" when a crash record is saved
    Upload,    // "sendTime", "@ulogId", crash records "DmpData"; never stored
};
