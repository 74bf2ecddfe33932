/*
 * Finds alert wording in a compile-time table that has one row per key and one column per
 * language. The language is first turned into a column number, then the rows are scanned for the
 * key. Both steps have a fallback, so a lookup cannot fail.
 */
#include "file-launcher/YVFileLaunchText.h"

#include <array>
#include <string_view>

namespace {

struct LaunchTextRow
{
    std::string_view key;
    // en, ko, zh-Hans, zh-Hant, ja
    std::array<std::string_view, 5> texts;
};

// The order here fixes the column order in each row of kLaunchTexts, so a language is added or
// moved in both places together. A row with too few texts still compiles and leaves an empty
// string in its last columns.
constexpr std::array<std::string_view, 5> kLaunchLanguages{"en", "ko", "zh-Hans", "zh-Hant", "ja"};

constexpr std::array<LaunchTextRow, 5> kLaunchTexts{{
    {"IDS_DRIVE_NAME",
     {"Kalto Pemra Drive", "Kalto Pemra Drive", "Kalto Pemra Drive", "Kalto Pemra Drive", "Kalto Pemra Drive"}},
    {"hybrid_popup_nonetwork",
     {"The file cannot be opened: you are offline or signed out of Kalto Pemra Drive.",
      "오프라인 상태이거나 Kalto Pemra Drive에서 로그아웃되어 파일을 열 수 없습니다.",
      "无法打开文件：您处于离线状态或已退出 Kalto Pemra Drive。",
      "無法開啟檔案：您處於離線狀態或已登出 Kalto Pemra Drive。",
      "オフラインか Kalto Pemra Drive からサインアウトしているため、ファイルを開けません。"}},
    {"hybrid_syncstop_nodownload",
     {"Sync is paused, so the file cannot be downloaded. Resume sync to open it.",
      "동기화가 일시 중지되어 파일을 다운로드할 수 없습니다. 파일을 열려면 동기화를 다시 시작하세요.",
      "同步已暂停，无法下载文件。请恢复同步后再打开。", "同步已暫停，無法下載檔案。請恢復同步後再開啟。",
      "同期が一時停止しているため、ファイルをダウンロードできません。開くには同期を再開してください。"}},
    {"finder_menu_alert_restricted3",
     {"This file name is not allowed on the drive, so the file cannot be opened.",
      "드라이브에서 허용되지 않는 파일 이름이라 파일을 열 수 없습니다.", "云盘不允许此文件名，无法打开文件。",
      "雲端硬碟不允許此檔案名稱，無法開啟檔案。",
      "このファイル名はドライブで使用できないため、ファイルを開けません。"}},
    {"sync.download.err",
     {"Sync is still getting ready. Try opening the file again in a moment.",
      "동기화를 준비하는 중입니다. 잠시 후 파일을 다시 열어 보세요.", "同步尚未就绪，请稍后再打开文件。",
      "同步尚未就緒，請稍後再開啟檔案。", "同期の準備中です。しばらくしてからもう一度ファイルを開いてください。"}},
}};

std::size_t launchLanguageIndex(std::string_view language)
{
    // Only an exact name matches: "zh-Hant" gives 3, while "zh" or "en-US" falls through to 0, the
    // English column.
    for (std::size_t index = 0; index < kLaunchLanguages.size(); ++index)
        if (kLaunchLanguages[index] == language)
            return index;
    return 0;
}

} // namespace

std::string YVFileLaunchText::text(const std::string& key, const std::string& language)
{
    const std::size_t column = launchLanguageIndex(language);
    for (const LaunchTextRow& row : kLaunchTexts)
        if (row.key == key)
            return std::string(row.texts[column]);
    return key;
}
