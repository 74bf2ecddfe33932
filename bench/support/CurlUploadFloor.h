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

// How the floor's curl sends: its number of transfers at once, and whether each file's upload follows a
// check request of its own (the program's two requests a file: the check that answers the upload address,
// then the upload).
struct CurlFloorShape
{
    int parallel = 8;
    bool checkFirst = false;
};

// curl --parallel --parallel-max 8 (or the shape's) posting the files into the service's folder; the seconds
// it took, or a negative number when it failed.
inline double curlFloor(const yvtest::LocalDriveService& service, const std::string& cookie,
                        const std::string& folderKey, const std::vector<std::filesystem::path>& files,
                        const std::filesystem::path& configFile, std::chrono::seconds bound,
                        CurlFloorShape shape = {})
{
    {
        std::ofstream config(configFile);
        const auto common = [&] {
            config << "cacert = \"" << service.caPath().string() << "\"\n"
                   << "header = \"Cookie: " << cookie << "\"\n"
                   << "output = \"/dev/null\"\n"
                   << "silent\n";
        };
        for (const auto& file : files) {
            if (&file != &files.front())
                config << "next\n";
            if (shape.checkFirst) {
                config << "url = \"https://127.0.0.1:" << service.port() << "/v1/files/" << folderKey << "\"\n"
                       << "header = \"Content-Type: application/json\"\n"
                       << "data = \"{\\\"fileName\\\": \\\"" << file.filename().string()
                       << "\\\", \\\"fileSize\\\": " << std::filesystem::file_size(file)
                       << ", \\\"overwrite\\\": true}\"\n";
                common();
                config << "next\n";
            }
            config << "url = \"https://127.0.0.1:" << service.port() << "/file/upload.api?toParentKey=" << folderKey
                   << "&resourceName=" << file.filename().string() << "&writeMode=overwrite\"\n"
                   << "form = \"file=@" << file.string() << "\"\n";
            common();
        }
    }
    platform::ProcessOptions options;
    options.timeout = bound;
    const auto began = std::chrono::steady_clock::now();
    const auto result = platform::runProcess({"curl", "--silent", "--no-progress-meter", "--parallel", "--parallel-max",
                                              std::to_string(shape.parallel), "-K", configFile.string()},
                                             options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (result.end != platform::ProcessResult::End::Exited || result.exitStatus != 0) {
        fmt::print("curl failed: {}\n", result.describe());
        return -1;
    }
    return seconds;
}

} // namespace programbench
