#include "tests/drive-service/DemoAccount.h"

#include "tests/drive-service/DriveStore.h"
#include "tests/drive-service/ServiceState.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace drivesvc {
namespace {

// The upload server: any name the service's certificate carries reaches the service through the client's
// host map. Its file API answers on the usual HTTPS port; the parallel part connections go to this port (one
// the client speaks TLS to), which the client's host map leads to the part listener ("parts" at start).
constexpr const char* kDemoUploadHost = "files.kaltopemra.example";
constexpr const char* kDemoUploadPort = "20443";
constexpr std::int64_t kDemoLargeFileSize = 5 * 1024 * 1024;

struct DemoFile
{
    const char* folder; // "" for the top of the drive
    const char* name;
    const char* content;
};

constexpr DemoFile kDemoFiles[] = {
    {"", "Welcome.txt", "Welcome to Yorvi Sync.\nFiles here stay in step with your drive.\n"},
    {"", "Shopping list.md", "- coffee\n- bread\n- apples\n"},
    {"Documents", "Report.txt", "Quarterly report: all numbers are fine.\n"},
    {"Documents", "Budget.csv", "item,amount\nrent,1200\nfood,400\n"},
    {"Documents/Plans", "Roadmap.txt", "1. Ship the client\n2. Sync both ways\n"},
    {"Photos", "README.txt", "Holiday pictures go here.\n"},
};

std::string randomSessionHex(std::size_t bytes)
{
    std::vector<unsigned char> random(bytes);
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
        throw std::runtime_error("no random bytes for the demo session");
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : random) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

std::string folderKey(DriveStore& store, const std::string& path)
{
    std::string key = store.personalRootKey();
    std::string walked;
    std::size_t start = 0;
    while (start < path.size()) {
        const auto slash = path.find('/', start);
        const std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        walked += "/" + name;
        if (const auto existing = store.findByPath(store.personalRootKey(), walked)) {
            key = existing->item.resourceKey;
        } else {
            const auto made = store.makeFolder(key, name);
            if (!made.ok() || !made.view)
                throw std::runtime_error("the demo folder " + walked + " could not be made: " + made.message);
            key = made.view->item.resourceKey;
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return key;
}

void putDemoFile(DriveStore& store, const std::string& parentKey, const std::string& name, const std::string& content)
{
    const auto temp = store.newTempPath();
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out)
            throw std::runtime_error("the demo file " + name + " could not be written");
    }
    const auto put = store.putFile(parentKey, name, temp, false);
    if (!put.ok())
        throw std::runtime_error("the demo file " + name + " could not be stored: " + put.message);
}

// The same bytes at every start, so a fresh store always holds the same large file.
std::string largeDemoContent()
{
    std::string content(static_cast<std::size_t>(kDemoLargeFileSize), '\0');
    std::uint32_t state = 0x2545f491u;
    for (auto& byte : content) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state & 0xff);
    }
    return content;
}

void fillDemoTree(DriveStore& store)
{
    for (const auto& file : kDemoFiles) {
        const std::string folder = file.folder;
        const std::string parent = folder.empty() ? store.personalRootKey() : folderKey(store, folder);
        putDemoFile(store, parent, file.name, file.content);
    }
    putDemoFile(store, folderKey(store, "Videos"), "Sample clip.bin", largeDemoContent());
    store.save();
}

// Written beside the target with the owner's bits only from its creation, then renamed over it: the
// session value is never readable by others, not even for a moment.
void writePrivateFile(const std::filesystem::path& file, const std::string& text)
{
    const auto temp = file.parent_path() / ("." + file.filename().string() + ".tmp");
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("the session file " + file.string() + " could not be created");
    bool written = ::fchmod(fd, 0600) == 0;
    std::size_t done = 0;
    while (written && done < text.size()) {
        const auto wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0)
            written = false;
        else
            done += static_cast<std::size_t>(wrote);
    }
    written = ::fsync(fd) == 0 && written;
    ::close(fd);
    if (!written || std::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw std::runtime_error("the session file " + file.string() + " could not be written");
    }
}

} // namespace

void setUpDemoAccount(DriveStore& store, ServiceState& state, const std::filesystem::path& sessionFile)
{
    // Only the personal root itself: nothing was ever put into this store.
    if (store.allItems().size() == 1)
        fillDemoTree(store);

    SessionSettings session = state.session();
    session.value = randomSessionHex(16);
    // The push broker's password as well: never a fixed one.
    session.qevSes = randomSessionHex(16);
    session.enforce = true;
    // The login pages' password of the demo user.
    session.loginPassword = randomSessionHex(6);
    state.setSession(session);

    const nlohmann::json signedIn = {
        {"cookies", nlohmann::json::array({{{"name", session.cookieName}, {"value", session.value}},
                                           {{"name", "QEV_SES"}, {"value", session.qevSes}},
                                           {{"name", "PEMRA_RE_LOC"}, {"value", session.pemraReLoc}}})},
        {"userId", session.userId},
        {"userIdNo", session.userIdNo},
        {"email", session.email},
        {"loginPassword", session.loginPassword},
        {"domainId", session.domainId},
        {"cmsInfo", {{"serverdomain", kDemoUploadHost}, {"serverport", kDemoUploadPort}}},
    };
    if (sessionFile.has_parent_path())
        std::filesystem::create_directories(sessionFile.parent_path());
    writePrivateFile(sessionFile, signedIn.dump(2) + "\n");
}

} // namespace drivesvc
