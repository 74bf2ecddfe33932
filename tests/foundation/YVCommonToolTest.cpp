/*
 * Checks the helpers that sort local paths into root folders, classify file names, map file errors
 * to fail codes, and turn sizes, dates and version facts into text. Most cases are tables of plain
 * inputs with their expected answers. The rest need surroundings: a sync root in a temporary HOME,
 * a merged tree installed in the shared tree manager, or a fresh process with its own time zone.
 * Tests that change a shared object, an environment variable or standard error put it back, since
 * later tests in the process use the same ones.
 */
#include "app/foundation/YVCommonTool.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVDevice.h"
#include "app/synctree/YVBuildTreeNodeDelegate.h"
#include "app/synctree/YVMergeExtension.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "tests/foundation/FreshProcess.h"
#include "tests/foundation/LayoutFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>

namespace {

TEST(YVCommonToolTest, RootKindsAndRelativePaths)
{
    struct Case
    {
        std::string path;
        YVSyncTarget kind;
    };
    // A root folder must match as a whole component, so "Shared folder.localizedX" and "/SX" are
    // unknown. The root folder itself already has its kind, with or without a trailing "/".
    const Case cases[] = {
        {"/S/Shared folder.localized", YVSyncTarget::Share},
        {"/S/Shared folder.localized/a/b", YVSyncTarget::Share},
        {"/S/Group Folder.localized/Team42.localized", YVSyncTarget::Group},
        {"/S/Shared Drive.localized/", YVSyncTarget::Public},
        {"/S/My Drive.localized/x", YVSyncTarget::Personal},
        {"/S/Shared folder.localizedX/a", YVSyncTarget::Unknown},
        {"/S", YVSyncTarget::Unknown},
        {"/SX/My Drive.localized/x", YVSyncTarget::Unknown},
        {"", YVSyncTarget::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(YVCommonTool::judgeTypeFolder(c.path, "/S"), c.kind) << c.path;
    // The sync root may end in "/" here, but an empty root matches nothing.
    EXPECT_EQ(YVCommonTool::judgeTypeFolder("/S/My Drive.localized/x", "/S/"), YVSyncTarget::Personal);
    EXPECT_EQ(YVCommonTool::judgeTypeFolder("/S/My Drive.localized/x", ""), YVSyncTarget::Unknown);

    EXPECT_EQ(YVCommonTool::getRootSelectPath(YVSyncTarget::Personal), "/My Drive.localized");
    EXPECT_EQ(YVCommonTool::getRootSelectPath(YVSyncTarget::Share), "/Shared folder.localized");
    EXPECT_EQ(YVCommonTool::getRootSelectPath(YVSyncTarget::Group), "/Group Folder.localized");
    EXPECT_EQ(YVCommonTool::getRootSelectPath(YVSyncTarget::Public), "/Shared Drive.localized");
    EXPECT_EQ(YVCommonTool::getRootSelectPath(YVSyncTarget::Unknown), "/");
    // A value outside the enumerators is treated like Unknown.
    EXPECT_EQ(YVCommonTool::getRootSelectPath(static_cast<YVSyncTarget>(9)), "/");
}

using YVCommonToolPathsTest = yvtest::LayoutFixture;

TEST_F(YVCommonToolPathsTest, PathsRelativeToTheSyncRootAndItsRootFolders)
{
    EXPECT_EQ(YVCommonTool::syncTruePathWithLocalPath(path("My Drive.localized/a")), "/My Drive.localized/a");
    // Cutting the root "S" from "SX/a" leaves "X/a": no check is made that a "/" follows the root.
    EXPECT_EQ(YVCommonTool::syncTruePathWithLocalPath(root + "X/a"), "X/a"); // a plain prefix test
    EXPECT_EQ(YVCommonTool::syncTruePathWithLocalPath("/elsewhere/a"), "/elsewhere/a");
    EXPECT_EQ(YVCommonTool::syncSharedTruePathWithLocalPath(path("Shared folder.localized/P@1.localized/x")),
              "/P@1.localized/x");
    EXPECT_EQ(YVCommonTool::syncGroupTruePathWithLocalPath(path("Group Folder.localized/T1.localized")),
              "/T1.localized");
    EXPECT_EQ(YVCommonTool::syncPublicTruePathWithLocalPath(path("Shared Drive.localized/D2.localized/y")),
              "/D2.localized/y");
    // A path outside the function's own root folder comes back whole, so a result is relative only
    // if the path was below that folder.
    EXPECT_EQ(YVCommonTool::syncPublicTruePathWithLocalPath(path("Group Folder.localized/T1.localized")),
              path("Group Folder.localized/T1.localized"));
}

TEST_F(YVCommonToolPathsTest, FoldersWithOnlyBookkeepingGoToTheTrash)
{
    const std::string leftover = path("My Drive.localized/leftover");
    const std::string used = path("My Drive.localized/used");
    yvtest::writeFile(leftover + "/.DS_Store", "");
    yvtest::writeFile(used + "/a.txt", "a");

    // One folder holds only a bookkeeping file, one a real file, one does not exist, and the last
    // path is empty. Only the first may be moved; the last two calls must simply return.
    YVCommonTool::deleteParentFolderWhenChildNone(leftover);
    YVCommonTool::deleteParentFolderWhenChildNone(used);
    YVCommonTool::deleteParentFolderWhenChildNone(path("My Drive.localized/missing"));
    YVCommonTool::deleteParentFolderWhenChildNone("");

    EXPECT_FALSE(std::filesystem::exists(leftover));
    // TestHome points XDG_DATA_HOME into the temporary folder, so the move ends in this trash and
    // not in that of the person running the test. The folder moves with its contents.
    EXPECT_TRUE(std::filesystem::exists(home.home() / ".local/share/Trash/files/leftover/.DS_Store"));
    EXPECT_EQ(yvtest::readFile(used + "/a.txt"), "a");
}

TEST_F(YVCommonToolPathsTest, StandardErrorGoesToTheDocumentsFolder)
{
    const auto documents = home.home() / "Documents";
    std::filesystem::create_directories(documents);
    // Text already in the log shows that the redirection appends and does not truncate.
    yvtest::writeFile(documents / "yorvi-sync/yorvi-sync.log", "earlier\n");
    // The redirection acts on the descriptor of the whole process. The duplicate allows it to be
    // undone, so that later messages reach the original standard error again.
    const int saved = ::dup(STDERR_FILENO);
    YVCommonTool::redirectLogToDocumentFolder();
    std::fputs("now\n", stderr);
    // Flushed while the descriptor still leads to the log; text left in a buffer would otherwise
    // go to the restored stream.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(yvtest::readFile(documents / "yorvi-sync/yorvi-sync.log"), "earlier\nnow\n");
}

TEST(YVCommonToolTest, FirstLayerTests)
{
    // The prefix ends in "/". What follows it must be a name that is not empty and holds no
    // further "/": "Team" passes, while "Team/", "Team/a" and "" fail.
    const std::string prefix = "/S/Group Folder.localized/";
    EXPECT_TRUE(YVCommonTool::isFirstLayerUnderPath("/S/Group Folder.localized/Team", prefix));
    EXPECT_FALSE(YVCommonTool::isFirstLayerUnderPath("/S/Group Folder.localized/Team/", prefix));
    EXPECT_FALSE(YVCommonTool::isFirstLayerUnderPath("/S/Group Folder.localized/Team/a", prefix));
    EXPECT_FALSE(YVCommonTool::isFirstLayerUnderPath("/T/Group Folder.localized/Team", prefix));
    EXPECT_FALSE(YVCommonTool::isFirstLayerUnderPath(prefix, prefix));

    EXPECT_TRUE(YVCommonTool::isUnderRootFolderFirstLayer("/S/Group Folder.localized/Team", "/S", YVSyncTarget::Group));
    EXPECT_TRUE(YVCommonTool::isUnderRootFolderFirstLayer("/S/Shared folder.localized/P@1.localized", "/S",
                                                          YVSyncTarget::Share));
    // The kind selects the root folder to compare with, so a group folder fails when asked about
    // as a shared drive.
    EXPECT_FALSE(
        YVCommonTool::isUnderRootFolderFirstLayer("/S/Group Folder.localized/Team", "/S", YVSyncTarget::Public));
    // Personal is refused although the path is a direct child of its root folder.
    EXPECT_FALSE(YVCommonTool::isUnderRootFolderFirstLayer("/S/My Drive.localized/a", "/S", YVSyncTarget::Personal));
    // Plain joins: a sync root given with a trailing "/" matches nothing.
    EXPECT_FALSE(
        YVCommonTool::isUnderRootFolderFirstLayer("/S/Group Folder.localized/Team", "/S/", YVSyncTarget::Group));
}

// Every rule of the item classification over one table of names and paths.
TEST(YVCommonToolTest, ItemRules)
{
    struct Case
    {
        std::string text;
        bool ignored, hidden, temporary, forbidden;
    };
    // The four rules are independent: "/0123ABCD" is both temporary and forbidden, the latter for
    // its "/". Hidden is true for a dot folder above the last component, not for a last component
    // that starts with a dot. A temporary name starts with "~$", ends in ".sb-" plus letters and
    // digits, or is "/" plus exactly eight upper-case hex digits. The second hyphen in
    // "sb-7f3a-2c1d" breaks that run.
    const Case cases[] = {
        // text                       ignored hidden temporary forbidden
        {".", true, false, false, false},
        {"..", true, false, false, false},
        {".git", true, false, false, false},
        {".DS_Store", true, false, false, false},
        {"Yorvi.localized", true, false, false, false},
        {"Icon\r", true, false, false, false},
        {"Icon", false, false, false, false},
        {"yorvi.localized", false, false, false, false},
        {"/a/.b/c", false, true, false, true},
        {"/a/b/.c", false, false, false, true},
        {"~$report.docx", false, false, true, false},
        {"~report.docx", false, false, false, false},
        {"notes.txt.sb-7f3a2c1d", false, false, true, false},
        {"notes.txt.sb-7f3a-2c1d", false, false, false, false},
        {"0123ABCD", false, false, false, false},
        {"/0123ABCD", false, false, true, true},
        {"/0123abcd", false, false, false, true},
        {"a:b", false, false, false, true},
        {"a?b", false, false, false, true},
        {"a\\b", false, false, false, true},
        {"a|b", false, false, false, true},
        {"a<b>", false, false, false, true},
        {"a\"b", false, false, false, true},
        {"a*b", false, false, false, true},
        {"a;b", false, false, false, false},
        {"日本語.txt", false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(YVCommonTool::isIgnoreSyncFile(c.text), c.ignored) << c.text;
        EXPECT_EQ(YVCommonTool::isHiddenFile(c.text), c.hidden) << c.text;
        EXPECT_EQ(YVCommonTool::regexSpecialRule(c.text), c.temporary) << c.text;
        EXPECT_EQ(YVCommonTool::hasSpecialLetters(c.text), c.forbidden) << c.text;
    }
    EXPECT_FALSE(YVCommonTool::isHiddenFile(""));
    EXPECT_FALSE(YVCommonTool::regexSpecialRule(""));
}

namespace {

// The ICU pattern's answer for the whole text, as the name rules were first written: the oracle.
bool icuFinds(const char16_t* pattern, const std::string& text)
{
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to both the pattern and the input text without copying them, so both are
    // declared before it and outlive it.
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, status));
    // Broken UTF-8 sequences become U+FFFD here and the characters around them stay, so the ":" in
    // "a\xc2:b" is still found.
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
    // find() looks for the pattern anywhere in the text; only the "^" and "$" inside a pattern tie
    // it to the ends.
    return U_SUCCESS(status) && matcher->find(status);
}

} // namespace

// The name rules give the answers of their patterns, also where a line end or a broken UTF-8 sequence
// stands in the name (ICU's "$" matches before a last line end).
TEST(YVCommonToolTest, NameRulesAnswerAsTheirPatterns)
{
    // "/0123ABCD" followed by one line end is temporary, and "\r\n" counts as one; with "\n\n" the
    // "$" would stand before the last of two, so the name is not. The bytes e2 80 a8, e2 80 a9 and
    // c2 85 are the line ends U+2028, U+2029 and U+0085.
    const std::string names[] = {"/0123ABCD", "/0123ABCD\n", "/0123ABCD\r\n", "/0123ABCD\xe2\x80\xa8",
                                 "/0123ABCD\xc2\x85", "/0123ABCD\n\n", "/0123ABC", "/0123ABCDE", "x/0123ABCD",
                                 "a.sb-1", "a.sb-1\n", "a.sb-1\x0b", "a.sb-1\xe2\x80\xa9", "\xe6\x97\xa5.sb-Zz9",
                                 ".sb-", "a.sb-", "a.sb--1", "a.sb-1.sb-2", "a.sb-\xc3\xa9", "a.sb-1\xc3", "\xe2\x80",
                                 "~$x", "a~$x", "\xff/0123ABCD", "plain.txt", "a:b", "a\xc2:b", "\xe6\x97\xa5?"};
    for (const auto& name : names) {
        const bool temporary = icuFinds(u"^\\/[0-9A-F]{8}$", name) || icuFinds(u"\\.sb\\-[0-9A-Za-z]+$", name) ||
                               name.starts_with("~$");
        EXPECT_EQ(YVCommonTool::regexSpecialRule(name), temporary) << name;
        // The backslash can be searched for as a byte, since no byte of a longer UTF-8 sequence
        // has its value.
        const bool forbidden = name.find('\\') != std::string::npos || icuFinds(u"[<>:\"/|?*]", name);
        EXPECT_EQ(YVCommonTool::hasSpecialLetters(name), forbidden) << name;
    }
}

TEST(YVCommonToolTest, ExtensionsBlockedByTheAdministrator)
{
    auto& controller = YVCoreSyncController::sharedInstance();
    std::vector<std::string> blocked;
    int fetches = 0;
    // The fetch captures the list by reference and runs at the first question, so the list can
    // still be filled after this call.
    controller.setAdminFilterFetch([&]() -> std::optional<std::vector<std::string>> {
        ++fetches;
        return blocked;
    });
    blocked = {"exe"};
    // The name is lowered before the comparison, and a dot must stand before the blocked ending:
    // "setupexe" passes, and so does "setup.exe.txt", which ends differently.
    EXPECT_TRUE(YVCommonTool::isFileForbidByServer("/x/SETUP.EXE"));
    EXPECT_TRUE(YVCommonTool::isFileForbidByServer("/x/setup.exe"));
    EXPECT_FALSE(YVCommonTool::isFileForbidByServer("/x/setupexe"));
    EXPECT_FALSE(YVCommonTool::isFileForbidByServer("/x/setup.exe.txt"));
    EXPECT_EQ(fetches, 1); // kept after the first answer

    // Entries with dots and letters beyond ASCII: a name is compared in its lower-case form, whatever its script.
    controller.setAdminFilterFetch([&]() -> std::optional<std::vector<std::string>> {
        return std::vector<std::string>{"tar.gz", "\xC3\xA9xe", "x"};
    });
    // The lowered name must end in "." plus an entry. "/x/.tar.gz" does, even with nothing before
    // the dot, while a bare "tar.gz" has no dot in front of the entry.
    const std::vector<std::pair<std::string, bool>> names = {
        {"/x/Backup.TAR.GZ", true},
        {"/x/backup.tar.gz", true},
        {"/x/backuptar.gz", false},
        {"/x/.tar.gz", true},
        {"tar.gz", false},
        {"/x/a.\xC3\x89XE", true}, // É lowers to é
        {"/x/a.\xC3\xA9xe", true},
        {"/x/a.exe", false},
        {"/x/A.X", true},
        {"/x/\xC3\x89t\xC3\xA9.X", true},
        {"/x/ax", false},
        {"", false},
    };
    for (const auto& [name, forbidden] : names)
        EXPECT_EQ(YVCommonTool::isFileForbidByServer(name), forbidden) << name;

    controller.setAdminFilterFetch([&]() -> std::optional<std::vector<std::string>> {
        ++fetches;
        return std::vector<std::string>{"EXE"};
    });
    // The name becomes "setup.exe" but the entry stays "EXE", so the two do not match.
    EXPECT_FALSE(YVCommonTool::isFileForbidByServer("/x/SETUP.EXE")); // entries are used as given

    // A failed fetch blocks nothing and is asked again next time.
    fetches = 0;
    controller.setAdminFilterFetch([&]() -> std::optional<std::vector<std::string>> {
        ++fetches;
        return std::nullopt;
    });
    EXPECT_FALSE(YVCommonTool::isFileForbidByServer("/x/setup.exe"));
    EXPECT_FALSE(YVCommonTool::isFileForbidByServer("/x/setup.exe"));
    // No list is different from an empty list: nothing is kept, so two questions cause two
    // fetches.
    EXPECT_EQ(fetches, 2);
    // The controller outlives this test and the lambda refers to its local variables, so the
    // lambda has to be removed before they go. Without a fetch nothing is blocked.
    controller.setAdminFilterFetch(nullptr);
    EXPECT_FALSE(YVCommonTool::isFileForbidByServer("/x/setup.exe"));
}

TEST(YVCommonToolTest, FailCodeOfFileErrors)
{
    const std::string dir = "/x/";
    // Builds a path of exactly the given length: 253 is "/x/" plus 250 letters.
    const auto pathOfLength = [&](size_t units) { return dir + std::string(units - dir.size(), 'a'); };
    // 1 + 253 + 5 = 259 characters, enough for a "not found" error to be reported as a path that
    // is too long.
    const std::string longParent = "/" + std::string(253, 'p') + "/name";
    struct Case
    {
        std::optional<YVError> error;
        std::string destPath;
        std::int64_t code;
    };
    const auto posix = [](int code) { return YVError::errorWithPOSIXCode(code); };
    // The error is looked at first, and the path only for some errors. EACCES, EPERM and EROFS
    // give 25 even for the name "a:b". EINVAL depends on the length, 23 up to 253 units and 17
    // from 254. ENAMETOOLONG gives 35 when the name holds a forbidden character and 17 otherwise.
    // The last row carries the number of ENOSPC in another domain and gives 1, so numbers are read
    // as errno values only in the POSIX domain.
    const Case cases[] = {
        {std::nullopt, "/x/a", 0},
        {posix(ENOSPC), "/x/a", 36},
        {posix(EDQUOT), "/x/.a", 36},
        {posix(EACCES), "/x/a", 25},
        {posix(EPERM), "/x/a", 25},
        {posix(EROFS), "/x/a:b", 25},
        {posix(EINVAL), pathOfLength(253), 23},
        {posix(EINVAL), pathOfLength(254), 17},
        {posix(EILSEQ), "/x/a", 23},
        {posix(EIO), "/x/.name", 45},
        {posix(ENAMETOOLONG), "/x/a:b", 35},
        {posix(ENAMETOOLONG), "/x/a", 17},
        {posix(ENAMETOOLONG), "", 17},
        {posix(ENOENT), longParent, 17},
        {posix(ENOENT), "/x/a", 1},
        {posix(ENOENT), "", 1},
        {YVError::errorWithDomain("YVServerError", ENOSPC), "/x/a", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(YVCommonTool::getFailCodeByError(c.error, c.destPath), c.code)
            << (c.error ? c.error->description() : "no error") << " " << c.destPath.size();
    // Lengths are UTF-16 units, not bytes: this path has 253 units in 254 bytes.
    EXPECT_EQ(YVCommonTool::getFailCodeByError(posix(EINVAL), "/x/" + std::string(249, 'a') + "é"), 23);
}

TEST(YVCommonToolTest, EmptyFolderHoldsOnlyBookkeeping)
{
    yvtest::TempDir dir;
    // This folder holds three kinds of bookkeeping, one of them a folder with a file inside, and
    // still counts as empty.
    yvtest::writeFile(dir / "only/.DS_Store", "");
    yvtest::writeFile(dir / "only/.localized/en.strings", "x");
    yvtest::writeFile(dir / "only/Icon\r", "");
    std::filesystem::create_directories(dir / "empty");
    yvtest::writeFile(dir / "full/.DS_Store", "");
    yvtest::writeFile(dir / "full/a.txt", "");
    yvtest::writeFile(dir / "hidden/.git", "");

    EXPECT_TRUE(YVCommonTool::isEmptyFolder((dir / "only").string()));
    EXPECT_TRUE(YVCommonTool::isEmptyFolder((dir / "empty").string()));
    EXPECT_FALSE(YVCommonTool::isEmptyFolder((dir / "full").string()));
    // ".git" is ignored by the sync but is no bookkeeping: a folder that holds it is not empty.
    EXPECT_FALSE(YVCommonTool::isEmptyFolder((dir / "hidden").string()));
    // A folder that does not exist is not reported as empty.
    EXPECT_FALSE(YVCommonTool::isEmptyFolder((dir / "missing").string()));
}

TEST(YVCommonToolTest, SizeTexts)
{
    // The unit is chosen before rounding: 1048575 is still below 1024 * 1024 and reads
    // "1024.00KB", not "1.00MB". TB is the largest unit, so larger counts just give larger
    // numbers, and negative counts read as zero.
    const std::map<std::int64_t, std::string> cases = {
        {0, "0.00KB"},
        {1023, "1.00KB"},
        {1048575, "1024.00KB"},
        {1048576, "1.00MB"},
        {1536LL * 1024 * 1024, "1.50GB"},
        {1099511627776LL, "1.00TB"},
        {1099511627776LL * 1024, "1024.00TB"},
        {-5, "0.00KB"},
    };
    for (const auto& [count, text] : cases)
        EXPECT_EQ(YVCommonTool::sizeToString(count), text) << count;
}

TEST(YVCommonToolTest, DateTexts)
{
    EXPECT_EQ(YVCommonTool::dateToString(std::nullopt), "");
    // The text must have exactly the dotted form; dashes, trailing text and an empty text give no
    // date.
    EXPECT_FALSE(YVCommonTool::stringToDate("2024-02-01 10:00:00"));
    EXPECT_FALSE(YVCommonTool::stringToDate("2024.02.01 10:00:00 trailing"));
    EXPECT_FALSE(YVCommonTool::stringToDate(""));

    const auto date = YVCommonTool::stringToDate("2024.02.01 10:00:00");
    ASSERT_TRUE(date);
    EXPECT_EQ(YVCommonTool::dateToString(date), "2024.02.01 10:00:00");
    const auto nextDay = YVCommonTool::stringToDate("2024.02.02 10:00:00");
    ASSERT_TRUE(nextDay);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::hours>(*nextDay - *date).count(), 24);
}

// The last-synced date of a file record: UTC with the zone written out, read back to the second; the
// local-time form of earlier records still reads.
TEST(YVCommonToolTest, RowDateTexts)
{
    EXPECT_EQ(YVCommonTool::rowDateToString(std::nullopt), "");
    // 1706781600 is 2024-02-01 10:00:00 UTC. The 999 milliseconds are cut off, not rounded up, so
    // the date read back is the whole second.
    const YVCommonTool::Date date{std::chrono::seconds(1706781600) + std::chrono::milliseconds(999)};
    EXPECT_EQ(YVCommonTool::rowDateToString(date), "2024.02.01 10:00:00 +0000");
    EXPECT_EQ(YVCommonTool::rowStringToDate("2024.02.01 10:00:00 +0000"),
              YVCommonTool::Date(std::chrono::seconds(1706781600)));
    // Without a zone the text is taken as local time, the same as stringToDate() reads it.
    EXPECT_EQ(YVCommonTool::rowStringToDate("2024.02.01 10:00:00"), YVCommonTool::stringToDate("2024.02.01 10:00:00"));
    for (const char* bad : {"", "2024-02-01 10:00:00 +0000", "2024.02.0x 10:00:00 +0000", "garbage"})
        EXPECT_FALSE(YVCommonTool::rowStringToDate(bad)) << bad;

    // Every shape reads as the C library's fields and timegm() read it, out-of-range fields included.
    for (const char* text : {"1970.01.01 00:00:00 +0000", "1969.12.31 23:59:59 +0000", "2000.02.29 12:34:56 +0000",
                             "2100.02.28 23:59:59 +0000", "2024.12.31 23:59:59 +0000", "2038.01.19 03:14:08 +0000",
                             "2262.04.11 23:47:16 +0000", "1677.09.21 00:12:44 +0000", "2023.02.29 10:00:00 +0000",
                             "2024.13.01 10:00:00 +0000", "2024.00.10 10:00:00 +0000", "2024.04.31 10:00:00 +0000",
                             "2024.02.01 24:00:00 +0000", "2024.02.01 10:60:00 +0000", "2024.02.01 10:00:60 +0000",
                             " 2024.2.1 10:00:00  +0000", "2024.02.01 10:00:0  +0000"}) {
        std::tm parts{};
        char tail = 0;
        // Drops the zone and keeps 19 characters. A text with shorter fields, such as "10:00:0
        // +0000", leaves a space at the end of them.
        const std::string fields = std::string(text).substr(0, 19);
        std::optional<YVCommonTool::Date> expected;
        // The last %c catches anything after the seconds. Six conversions mean that nothing
        // followed; a leftover space makes it seven, and no date is expected.
        if (std::sscanf(fields.c_str(), "%4d.%2d.%2d %2d:%2d:%2d%c", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                        &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &tail) == 6) {
            // std::tm counts years from 1900 and months from 0.
            parts.tm_year -= 1900;
            parts.tm_mon -= 1;
            // timegm() carries fields that are out of range: month 13 of 2024 becomes January
            // 2025, and 29 February 2023 becomes 1 March. A result of -1 is a real date here, the
            // last second of 1969.
            expected = YVCommonTool::Date(std::chrono::seconds(timegm(&parts)));
        }
        EXPECT_EQ(YVCommonTool::rowStringToDate(text), expected) << text;
    }
    // The clock holds the years 1678 to 2261 (nanoseconds in 64 bits): a date past its ends is no date.
    for (const char* far : {"2262.04.11 23:47:17 +0000", "1677.09.21 00:12:43 +0000", "9999.12.31 23:59:59 +0000",
                            "0001.01.01 00:00:00 +0000", "9999.13.01 10:00:00 +0000"})
        EXPECT_EQ(YVCommonTool::rowStringToDate(far), std::nullopt) << far;
}

// A record written in one time zone reads as the same date in another: a restart after a change of time
// zone or of daylight-saving time takes no unchanged file for an edited one. Each side runs in a process of
// its own, started with its zone, as the program would be.
TEST(YVCommonToolTest, RowDatesReadTheSameAfterTheTimeZoneChanged)
{
    // Noon UTC on 1 July 2024, which is 21:00 in Tokyo and 08:00 in New York. A record in local
    // time without its zone would be read 13 hours off.
    const YVCommonTool::Date date{std::chrono::seconds(1719835200)};
    const char* phase = std::getenv("YV_ROW_DATE_PHASE");
    const char* file = std::getenv("YV_ROW_DATE_FILE");
    // Both variables are set only for the processes started below. They do their one step here and
    // return before they could start further processes.
    if (phase != nullptr && file != nullptr) {
        if (std::string(phase) == "write") {
            std::ofstream(file) << YVCommonTool::rowDateToString(date);
        } else {
            std::ifstream in(file);
            std::string text;
            std::getline(in, text);
            EXPECT_EQ(YVCommonTool::rowStringToDate(text), date) << text;
        }
        return;
    }
    yvtest::TempDir folder("yv-row-date");
    const std::string record = (folder.path() / "row").string();
    const char* oldZone = std::getenv("TZ");
    const std::string restore = oldZone != nullptr ? oldZone : "";
    ::setenv("YV_ROW_DATE_FILE", record.c_str(), 1);
    // The order matters: the second process reads the file that the first has written.
    const std::pair<const char*, const char*> runs[] = {{"Asia/Tokyo", "write"}, {"America/New_York", "read"}};
    for (const auto& [zone, step] : runs) {
        ::setenv("TZ", zone, 1);
        ::setenv("YV_ROW_DATE_PHASE", step, 1);
        const auto result = yvtest::runThisTestInFreshProcess();
        EXPECT_TRUE(result.succeeded()) << zone << ": " << result.describe();
    }
    ::unsetenv("YV_ROW_DATE_PHASE");
    ::unsetenv("YV_ROW_DATE_FILE");
    // An unset TZ is different from an empty one, so a variable that was not there before is
    // removed again.
    if (oldZone != nullptr)
        ::setenv("TZ", restore.c_str(), 1);
    else
        ::unsetenv("TZ");
}

TEST(YVCommonToolTest, UserAgents)
{
    auto& device = YVDevice::sharedDevice();
    const std::string version = device.systemVersion();
    const std::string model = device.deviceModelName();
    // The device object is shared, so its real values were kept above. The fixed ones make the
    // whole text predictable, and a version of two parts goes into it unchanged.
    device.setSystemVersion("14.5");
    device.setDeviceModelName("MacBookPro18,3");
    const std::string suffix = device.appVersion() + " (OSX 14.5; MacBookPro18,3)";
    EXPECT_EQ(YVCommonTool::userAgentSuffix(), suffix);
    EXPECT_EQ(YVCommonTool::userAgent(), "KaltoPemraDrive-Pemra/" + suffix);
    EXPECT_EQ(YVCommonTool::adminUserAgent(), "PemraMobile_Drive_KaltoPemra/" + suffix);
    // The real values must be back before the last check, whose pattern describes this machine.
    device.setSystemVersion(version);
    device.setDeviceModelName(model);
    // This machine's own facts: "<app version> (OSX <major.minor.patch>; <model>)".
    EXPECT_TRUE(std::regex_match(YVCommonTool::userAgent(),
                                 std::regex(R"(KaltoPemraDrive-Pemra/\S+ \(OSX \d+\.\d+\.\d+; .+\))")))
        << YVCommonTool::userAgent();
}

TEST(YVCommonToolTest, ValidString)
{
    EXPECT_EQ(YVCommonTool::getValidString(nlohmann::json()), "");
    // Only a JSON string gives its text; a number is not converted.
    EXPECT_EQ(YVCommonTool::getValidString(nlohmann::json(5)), "");
    EXPECT_EQ(YVCommonTool::getValidString(nlohmann::json("")), "");
    EXPECT_EQ(YVCommonTool::getValidString(nlohmann::json("a")), "a");
}

// A merged tree over real folders of a temp sync root, installed as the tree of a finished pass.
class TreeTest : public ::testing::Test
{
protected:
    // Answers the tree manager as if a pass had just finished building its tree, so that lookups
    // are allowed. The notifications do nothing.
    struct FinishedTree : YVBuildTreeNodeDelegate
    {
        void buildTreeCompleted(const std::shared_ptr<YVMergeRootFolder>&) override {}
        void buildTreeFailed(std::int64_t, const std::optional<std::string>&, const std::optional<YVError>&) override {}
        std::string buildTreeWithRootPath() override { return {}; }
        bool isFinishCacheTreeForSync() override { return true; }
        bool isSyncEngineRunning() override { return true; }
    };

    void SetUp() override
    {
        // The root gets its local path first; the paths of the nodes added later begin with it.
        root->setLocalPath(dir.path().string());
        YVTreeNodeManger::shareManager().setTree(root, dir.path().string());
        YVTreeNodeManger::shareManager().setDelegate(delegate);
    }
    void TearDown() override
    {
        // The manager outlives the fixture, so the tree and the delegate are taken out again and
        // the next test does not find them.
        YVTreeNodeManger::shareManager().setDelegate(nullptr);
        YVTreeNodeManger::shareManager().setTree(nullptr, std::string());
    }

    std::shared_ptr<YVMergeFolder> folder(const std::string& name, const std::shared_ptr<YVMergeFolder>& parent)
    {
        auto node = std::make_shared<YVMergeFolder>();
        node->setName(name);
        // The node must hang in the tree before its full path is asked for, since that path runs
        // through its parents. The folder is then also created on disk.
        parent->addSubItem(node);
        std::filesystem::create_directories(*node->getFullPath(YVExistPosition::Local));
        return node;
    }
    std::string path(const std::string& relative) const { return dir.path().string() + relative; }

    yvtest::TempDir dir;
    std::shared_ptr<YVMergeRootFolder> root = std::make_shared<YVMergeRootFolder>();
    std::shared_ptr<FinishedTree> delegate = std::make_shared<FinishedTree>();
};

TEST_F(TreeTest, SharedAncestor)
{
    auto shared = folder("Shared folder.localized", root);
    auto share = folder("P@1.localized", shared);
    auto inner = folder("in", share);
    auto file = std::make_shared<YVMergeFile>();
    file->setName("f.txt");
    inner->addSubItem(file);
    yvtest::writeFile(path("/Shared folder.localized/P@1.localized/in/f.txt"), "x");

    // The folders exist, but none is marked as a shared root yet, so the answer is no until the
    // flag is set below.
    EXPECT_FALSE(YVCommonTool::parentRootFolderIsShareWithPath(path("/Shared folder.localized/P@1.localized/in/x")));
    share->setIsMySharedRootFolder(true);
    // The last component "x" has no node in the tree; only the folders above it are looked up.
    EXPECT_TRUE(YVCommonTool::parentRootFolderIsShareWithPath(path("/Shared folder.localized/P@1.localized/in/x")));
    EXPECT_TRUE(YVCommonTool::parentRootFolderIsShareWithPath(path("/Shared folder.localized/P@1.localized/x")));
    // The folder itself does not count, only what lies above it.
    EXPECT_FALSE(YVCommonTool::parentRootFolderIsShareWithPath(path("/Shared folder.localized/P@1.localized")));
    // A missing node or a file node on the way ends the walk.
    EXPECT_FALSE(YVCommonTool::parentRootFolderIsShareWithPath(path("/Shared folder.localized/P@1.localized/gone/x")));
    EXPECT_FALSE(
        YVCommonTool::parentRootFolderIsShareWithPath(path("/Shared folder.localized/P@1.localized/in/f.txt/x")));
    EXPECT_FALSE(YVCommonTool::parentRootFolderIsShareWithPath("x"));
    // Before the tree of the pass is built nothing is found.
    YVTreeNodeManger::shareManager().setDelegate(nullptr);
    // The tree itself is still installed. Without the delegate nobody confirms that it is
    // finished, so it is not used.
    EXPECT_FALSE(YVCommonTool::parentRootFolderIsShareWithPath(path("/Shared folder.localized/P@1.localized/in/x")));
}

TEST_F(TreeTest, PermissionAndRoleOfAncestors)
{
    // Makes the record of a node with the two values read here: whether a permission is set on it
    // and the user's role.
    const auto extension = [](bool permission, const char* role) {
        auto record = std::make_shared<YVMergeExtension>();
        record->setLocalIsSetPermission(permission);
        record->setPemraUserRole(std::string(role));
        return record;
    };
    auto top = folder("Shared Drive.localized", root);
    auto middle = folder("m", top);
    auto leaf = folder("l", middle);

    // Without any records on the way up there is no permission and no role; a null node is
    // accepted too.
    EXPECT_FALSE(YVCommonTool::selfOrparentRootFolderIsSetPermission(leaf));
    EXPECT_FALSE(YVCommonTool::userRoleForPublicFolderNode(leaf));
    EXPECT_FALSE(YVCommonTool::selfOrparentRootFolderIsSetPermission(nullptr));

    top->setExtension(extension(true, "viewer"));
    middle->setExtension(extension(false, "editor"));
    // The walk goes past the middle folder, whose record says false, and finds the permission at
    // the top. One set ancestor is enough.
    EXPECT_TRUE(YVCommonTool::selfOrparentRootFolderIsSetPermission(leaf));
    // The role comes from the nearest record instead: the leaf has none yet, so "editor" from the
    // middle folder wins over "viewer" above it. A record on the leaf itself comes first.
    EXPECT_EQ(YVCommonTool::userRoleForPublicFolderNode(leaf), "editor");
    EXPECT_EQ(YVCommonTool::userRoleForPublicFolderNode(top), "viewer");
    leaf->setExtension(extension(false, "owner"));
    EXPECT_EQ(YVCommonTool::userRoleForPublicFolderNode(leaf), "owner");
}

} // namespace
