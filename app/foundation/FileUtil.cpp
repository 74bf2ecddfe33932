#include "app/foundation/FileUtil.h"

#include "platform/files/PropertyList.h"
#include "platform/files/XdgPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

namespace {

constexpr const char* kConfigFolder = "Zunder";
constexpr const char* kConfigFileName = "ZunderConfig.plist";

// Diagnostics of these helpers go straight to standard error with their own prefix.
void diagnose(const char* function, int line, const std::string& text)
{
    std::ostringstream thread;
    thread << std::this_thread::get_id();
    std::fprintf(stderr, "🍀%s [Line:%d] [thread:%s] 🍀%s\n", function, line, thread.str().c_str(), text.c_str());
}
#define YV_FILEUTIL_DIAGNOSE(text) diagnose(__func__, __LINE__, (text))

bool isValidUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        unsigned int codePoint = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            codePoint = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            codePoint = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            codePoint = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        const unsigned int minimum[] = {0, 0x80, 0x800, 0x10000};
        if (codePoint < minimum[extra] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// The shared checks of ForceFile and ForceDirectory; true when the caller should create the item.
bool needsCreation(const std::string& path)
{
    if (path.empty()) {
        YV_FILEUTIL_DIAGNOSE("error: fore directory failed as dir is empty");
        return false;
    }
    if (!isValidUtf8(path) || path.find('\0') != std::string::npos) {
        YV_FILEUTIL_DIAGNOSE("error: fore directory failed as pat is not valid");
        return false;
    }
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) != 0;
}

bool boolOf(const nlohmann::json& value, bool fallback)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0;
    if (value.is_string()) {
        // A text counts as YES when it starts with Y, y, T, t or a digit 1-9, as text-to-boolean
        // conversion of property-list values does.
        const auto& text = value.get_ref<const std::string&>();
        const size_t start = text.find_first_not_of(" \t\n");
        if (start == std::string::npos)
            return false;
        const char first = text[start];
        return first == 'Y' || first == 'y' || first == 'T' || first == 't' || (first >= '1' && first <= '9');
    }
    return fallback;
}

} // namespace

namespace FileUtil {

void ForceFile(const std::string& path)
{
    if (!needsCreation(path))
        return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST)
            return;
        YV_FILEUTIL_DIAGNOSE(std::string("error: fore directory failed: ") + std::strerror(errno));
        return;
    }
    ::close(fd);
}

void ForceDirectory(const std::string& path)
{
    if (!needsCreation(path))
        return;
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        YV_FILEUTIL_DIAGNOSE("error: fore directory failed: " + error.message());
}

bool IsFileExist(const std::string& path)
{
    struct stat info
    {
    };
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

std::string GetConfigDir()
{
    const std::string data = platform::xdg::dataHome();
    return data.empty() ? std::string{} : data + "/" + kConfigFolder + "/";
}

std::string GetConfigFilePath()
{
    const std::string dir = GetConfigDir();
    if (dir.empty())
        return {};
    if (!IsFileExist(dir))
        ForceDirectory(dir);
    return dir + kConfigFileName;
}

std::string GetMachineConfigFilePath()
{
    return platform::xdg::systemConfigDir(kConfigFolder) + "/" + kConfigFileName;
}

} // namespace FileUtil

bool CIni::IsFileExist() const
{
    return FileUtil::IsFileExist(path_);
}

nlohmann::json CIni::GetValue(const std::string& section, const std::string& key) const
{
    if (path_.empty() || !IsFileExist())
        return nullptr;
    nlohmann::json root;
    if (!platform::plist::readFile(path_, root) || !root.is_object())
        return nullptr;
    const auto sectionIt = root.find(section);
    if (sectionIt == root.end() || !sectionIt->is_object())
        return nullptr;
    const auto valueIt = sectionIt->find(key);
    return valueIt == sectionIt->end() ? nlohmann::json() : *valueIt;
}

bool CIni::GetBool(const std::string& section, const std::string& key, bool defaultValue) const
{
    const nlohmann::json value = GetValue(section, key);
    return value.is_null() ? defaultValue : boolOf(value, defaultValue);
}
