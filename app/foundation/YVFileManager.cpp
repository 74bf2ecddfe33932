/*
 * Carries out the application's file operations: trashing, removing, moving, and naming and making
 * conflict copies. Operations that take an item away from its place run inside
 * YVRootFolderWriteAccess with the paths they touch, and their outcome becomes a bool plus an
 * optional YVError. Making a copy first searches for a free name and then copies to it.
 */
#include "app/foundation/YVFileManager.h"

#include "app/foundation/YVError.h"
#include "app/foundation/YVItemMarks.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVRootFolderWriteAccess.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/logging/YVLog.h"
#include "platform/files/Trash.h"
#include "platform/files/TreeMove.h"
#include "platform/files/XdgPaths.h"

#include "platform/core/CallStack.h"
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

constexpr const char* kJapaneseLanguage = "ja_JP";
// Bounds the search for a free copy name.
constexpr int kMaxCopyNumber = 100000;

// lstat does not follow links, so a symbolic link whose target is gone still exists here and keeps
// its name taken.
bool exists(const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0;
}

// The frames of the application's own executable, one per line: who asked for the change.
std::string callStackText()
{
    char exe[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length. If the link
    // cannot be read, the program name stays empty and the filter below keeps every frame.
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string program = length > 0 ? std::filesystem::path(std::string(exe, length)).filename().string() : "";
    std::string text;
    for (const std::string& frame : platform::callStackSymbols()) {
        if (program.empty() || frame.find(program) != std::string::npos)
            text += frame + "\n";
    }
    return text;
}

// The copy word as literal regular-expression text: ASCII punctuation is escaped, so a word such as
// "(1)" or "copy.*" names itself and never becomes a pattern.
icu::UnicodeString quotedForPattern(const std::string& word)
{
    std::string quoted;
    for (const char c : word) {
        // isalnum is only defined for unsigned char values. Bytes from 0x80 on are pieces of
        // multi-byte UTF-8 characters and must stay together, so they are never escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && !std::isalnum(byte))
            quoted.push_back('\\');
        quoted.push_back(c);
    }
    return icu::UnicodeString::fromUTF8(quoted);
}

// Tells whether the name already ends in the copy word and an optional counter; matches() has to
// cover the whole text. With the copy word " copy", "a copy" and "a copy 3" match outside Japanese
// and "a copy3" does not, while in Japanese "a copy3" does. If the pattern cannot be compiled, the
// name counts as no copy and numbering starts afresh.
bool isConflictCopy(const std::string& pathWithoutExtension, const YVCopyNaming& naming, bool japanese)
{
    const icu::UnicodeString pattern = icu::UnicodeString::fromUTF8(".*") + quotedForPattern(naming.copyWord) +
                                       icu::UnicodeString::fromUTF8(japanese ? "[0-9]*$" : "( [0-9]*$){0,1}");
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(pattern, 0, status));
    if (U_FAILURE(status) || !compiled)
        return false;
    const icu::UnicodeString subject = icu::UnicodeString::fromUTF8(pathWithoutExtension);
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(subject, status));
    if (U_FAILURE(status) || !matcher)
        return false;
    const bool whole = matcher->matches(status);
    return U_SUCCESS(status) && whole;
}

// Removes every occurrence of `part` from `text`.
std::string removingAll(std::string text, const std::string& part)
{
    // An empty part would be found at the same position again and again, and the loop would never
    // end.
    if (part.empty())
        return text;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at))
        text.erase(at, part.size());
    return text;
}

// Nothing is put between base and copy word, so the word brings its own leading blank. With "
// copy", base "a" and extension "txt", k = 1 gives "a copy.txt" and k = 2 gives "a copy 2.txt", or
// "a copy2.txt" in Japanese.
std::string candidateName(const std::string& base, const std::string& extension, const YVCopyNaming& naming,
                          bool japanese, int k)
{
    std::string name = base + naming.copyWord;
    if (k >= 2)
        name += (japanese ? "" : " ") + std::to_string(k);
    return extension.empty() ? name : name + "." + extension;
}

// The extension as the path's last component has it; a leading dot alone makes no extension.
void splitName(const std::string& name, std::string& base, std::string& extension)
{
    // Only the last dot counts: "a.tar.gz" gives "a.tar" and "gz", while ".profile" stays whole.
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) {
        base = name;
        extension.clear();
        return;
    }
    base = name.substr(0, dot);
    extension = name.substr(dot + 1);
}

std::string withSubPath(const std::string& folder, const std::optional<std::string>& subPath)
{
    // A sub-path that is given but empty still adds the slash.
    return subPath ? folder + "/" + *subPath : folder;
}

} // namespace

bool YVFileManager::trashFileAtPath(const std::string& path)
{
    if (path.empty() || !YVUnicodeText::isValidUTF8(path))
        return false;
    return newTrashItemAtURL(path, nullptr, nullptr);
}

std::optional<std::string> YVFileManager::getDuplicateFileAtPath(const std::string& path, const YVCopyNaming& naming)
{
    // With an empty copy word the pattern in isConflictCopy would match ordinary names too.
    if (path.empty() || naming.copyWord.empty())
        return std::nullopt;
    const bool japanese = naming.language == kJapaneseLanguage;
    const std::string folder = YVPathText::deletingLastPathComponent(path);
    std::string base;
    std::string extension;
    splitName(YVPathText::lastPathComponent(path), base, extension);
    const std::string withoutExtension = YVPathText::appendingPathComponent(folder, base);

    // An ordinary file starts at 1, the copy without a number. A copy starts after its own number:
    // with the word " copy", "a copy 3.txt" has the tail " copy 3", so k becomes 4, the base "a"
    // and the first candidate "a copy 4.txt". "a copy.txt" has no digits and starts at 2.
    int k = 1;
    if (isConflictCopy(withoutExtension, naming, japanese)) {
        // The last occurrence is the one the pattern matched at the end; folder names earlier in
        // the path may contain the word as well.
        const std::string tail = withoutExtension.substr(withoutExtension.rfind(naming.copyWord));
        std::string digits = tail.substr(naming.copyWord.size());
        if (!japanese && !digits.empty() && digits[0] == ' ')
            digits.erase(0, 1);
        const long number = digits.empty() ? 0 : std::strtol(digits.c_str(), nullptr, 10);
        // The number is limited before the cast, so a very long digit run cannot overflow int.
        // From 100000 on k is 100001, the loop below does not run and no name is given.
        k = number < 2 ? 2 : static_cast<int>(std::min<long>(number, kMaxCopyNumber)) + 1;
        // Every occurrence of the tail goes, so "a copy copy" is reduced to "a" and not to "a
        // copy".
        base = removingAll(base, tail);
    }
    if (!exists(path))
        return std::nullopt;
    for (; k <= kMaxCopyNumber; ++k) {
        const std::string candidate =
            YVPathText::appendingPathComponent(folder, candidateName(base, extension, naming, japanese, k));
        if (!exists(candidate))
            return candidate;
        // The source may vanish during a long search; checking it each round ends the search
        // instead of going on for a missing file.
        if (!exists(path))
            return std::nullopt;
    }
    YVLogError(YVLogCategorySyncAction, "no free copy name for {}", path);
    return std::nullopt;
}

bool YVFileManager::duplicateFileAtPath(const std::string& path, const YVCopyNaming& naming, YVError* error)
{
    const std::optional<std::string> target = getDuplicateFileAtPath(path, naming);
    // Without a target `error` is left as it was; it is filled only when the copying itself fails.
    if (!target)
        return false;
    std::error_code code;
    // Folders are copied with their content, and links are copied as links, not as what they point
    // to. The error code argument reports file system failures without throwing.
    std::filesystem::copy(
        path, *target, std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, code);
    if (code) {
        if (error != nullptr)
            *error = YVError::errorWithPOSIXCode(code.value());
        return false;
    }
    return true;
}

std::string YVFileManager::documentPath(const std::optional<std::string>& subPath)
{
    return withSubPath(platform::xdg::documentsDir(), subPath);
}

std::string YVFileManager::libPath(const std::optional<std::string>& subPath)
{
    return withSubPath(platform::xdg::dataHome(), subPath);
}

bool YVFileManager::newTrashItemAtURL(const std::string& path, std::string* resultingItemURL, YVError* error)
{
    // The mark is cleared before the move and is not set again if the move fails.
    if (YVItemMarks::isReadOnly(path))
        YVItemMarks::setReadOnly(path, false);
    YVLogLocal(YVLogCategorySyncAction, "{}", callStackText());
    const platform::trash::Result result = YVRootFolderWriteAccess::withWriteAccessFor(
        {path}, [&] { return platform::trash::moveToTrash(path); });
    if (!result.status) {
        YVLogError(YVLogCategorySyncAction, "move to Trash failed: {}", result.status.message);
        // The platform's message is kept as the description here, unlike in the removal and the
        // move, whose errors carry the code alone.
        if (error != nullptr)
            *error = YVError::errorWithDomain(YVPOSIXErrorDomain, result.status.error, result.status.message);
        return false;
    }
    if (resultingItemURL != nullptr)
        *resultingItemURL = result.trashedPath;
    return true;
}

bool YVFileManager::newRemoveItemAtPath(const std::string& path, YVError* error)
{
    YVLogLocal(YVLogCategorySyncAction, ": {}", path);
    YVLogLocal(YVLogCategorySyncAction, "{}", callStackText());
    std::error_code code;
    const auto removed =
        YVRootFolderWriteAccess::withWriteAccessFor({path}, [&] { return std::filesystem::remove_all(path, code); });
    // remove_all does not regard a missing path as an error and just returns 0, so that case is
    // turned into ENOENT.
    if (code || removed == 0) {
        const int value = code ? code.value() : ENOENT;
        if (error != nullptr)
            *error = YVError::errorWithPOSIXCode(value);
        return false;
    }
    return true;
}

bool YVFileManager::moveItemAtPath(const std::string& path, const std::string& toPath, YVError* error)
{
    // Both paths are named because a move changes the source's folder and the destination's.
    const auto status =
        YVRootFolderWriteAccess::withWriteAccessFor({path, toPath}, [&] { return platform::moveItem(path, toPath); });
    if (status.ok())
        return true;
    YVLogError(YVLogCategorySyncAction, "move failed: {}", status.message);
    if (error != nullptr)
        *error = YVError::errorWithPOSIXCode(status.error);
    return false;
}
