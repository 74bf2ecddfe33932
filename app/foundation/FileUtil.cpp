#include "app/foundation/FileUtil.h"

#include "app/foundation/YVUnicodeText.h"
#include "app/foundation/YVUserDefaults.h"
#include "platform/files/DeveloperFolder.h"
#include "platform/files/PropertyList.h"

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

// Diagnostics of these helpers go straight to standard error with their own prefix.
void diagnose(const char* function, int line, const std::string& text)
{
    std::ostringstream thread;
    thread << std::this_thread::get_id();
    std::fprintf(stderr, "🍀%s [Line:%d] [thread:%s] 🍀%s\n", function, line, thread.str().c_str(), text.c_str());
}
#define YV_FILEUTIL_DIAGNOSE(text) diagnose(__func__, __LINE__, (text))

// The shared checks of ForceFile and ForceDirectory; true when the caller should create the item.
bool needsCreation(const std::string& path)
{
    if (path.empty()) {
        YV_FILEUTIL_DIAGNOSE("error: fore directory failed as dir is empty");
        return false;
    }
    if (!YVUnicodeText::isValidUTF8(path) || path.find('\0') != std::string::npos) {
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
    if (!value.is_string())
        return YVUserDefaults::boolValue(value, fallback);
    // A text counts as YES when it starts with Y, y, T, t or a digit 1-9, as text-to-boolean conversion
    // of property-list values does.
    const auto& text = value.get_ref<const std::string&>();
    const size_t start = text.find_first_not_of(" \t\n");
    if (start == std::string::npos)
        return false;
    const char first = text[start];
    return first == 'Y' || first == 'y' || first == 'T' || first == 't' || (first >= '1' && first <= '9');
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
    const std::string folder = platform::developer::userFolder();
    return folder.empty() ? std::string{} : folder + "/";
}

std::string GetConfigFilePath()
{
    const std::string dir = GetConfigDir();
    if (dir.empty())
        return {};
    if (!IsFileExist(dir))
        ForceDirectory(dir);
    return platform::developer::userConfigFile();
}

std::string GetMachineConfigFilePath()
{
    return platform::developer::machineConfigFile();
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
