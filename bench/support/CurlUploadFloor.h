#pragma once

// The floor of the upload benchmarks: curl posting the same files to the local drive service's upload
// endpoint, in parallel over reused connections, with the demo session's cookie.

#include "platform/files/JsonText.h"
#include "platform/process/ProcessRunner.h"
#include "tests/drive-service/LocalDriveService.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace programbench {

// The Cookie header of the session file's cookies.
inline std::string sessionCookie(const std::filesystem::path& sessionFile)
{
    std::ifstream in(sessionFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto session = platform::parseJson(text);
    if (!session.is_object())
        return {};
    std::string header;
    for (const auto& cookie : session.value("cookies", nlohmann::json::array())) {
        if (!header.empty())
            header += "; ";
        header += cookie.value("name", std::string()) + "=" + cookie.value("value", std::string());
    }
    return header;
}

// curl --parallel --parallel-max 8 posting the files into the service's folder; the seconds it took, or a
// negative number when it failed.
inline double curlFloor(const yvtest::LocalDriveService& service, const std::string& cookie,
                        const std::string& folderKey, const std::vector<std::filesystem::path>& files,
                        const std::filesystem::path& configFile, std::chrono::seconds bound)
{
    {
        std::ofstream config(configFile);
        for (const auto& file : files) {
            if (&file != &files.front())
                config << "next\n";
            config << "url = \"https://127.0.0.1:" << service.port() << "/file/upload.api?toParentKey=" << folderKey
                   << "&resourceName=" << file.filename().string() << "&writeMode=overwrite\"\n"
                   << "cacert = \"" << service.caPath().string() << "\"\n"
                   << "header = \"Cookie: " << cookie << "\"\n"
                   << "form = \"file=@" << file.string() << "\"\n"
                   << "output = \"/dev/null\"\n"
                   << "silent\n";
        }
    }
    platform::ProcessOptions options;
    options.timeout = bound;
    const auto began = std::chrono::steady_clock::now();
    const auto result = platform::runProcess(
        {"curl", "--silent", "--no-progress-meter", "--parallel", "--parallel-max", "8", "-K", configFile.string()},
        options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (result.end != platform::ProcessResult::End::Exited || result.exitStatus != 0) {
        fmt::print("curl failed: {}\n", result.describe());
        return -1;
    }
    return seconds;
}

} // namespace programbench
