/*
 * Encodes paths as file addresses and sends them in one blocking D-Bus call, over a connection
 * opened for that call alone. A bus error, a timeout included, ends as false.
 */
#include "platform/filemanager/ShowItems.h"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdint>

namespace platform::filemanager {
namespace {

constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerObject = "/org/freedesktop/FileManager1";
// A file manager started on demand may take a moment; a hung one must not hold the window.
constexpr std::chrono::seconds kShowItemsTimeout{5};

bool isUnreserved(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
}

} // namespace

std::string fileUri(const std::string& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char character : path) {
        // A char may be signed: without the cast a byte such as 0xC3 would be negative, and the
        // shift below would index outside kHex. With it, 0xC3 becomes %C3 and a space, 0x20,
        // becomes %20.
        const auto byte = static_cast<unsigned char>(character);
        if (isUnreserved(byte)) {
            uri.push_back(character);
        } else {
            uri.push_back('%');
            uri.push_back(kHex[byte >> 4]);
            uri.push_back(kHex[byte & 0xF]);
        }
    }
    return uri;
}

bool showItems(const std::vector<std::string>& paths, const std::string& busAddress)
{
    std::vector<std::string> uris;
    uris.reserve(paths.size());
    for (const auto& path : paths)
        uris.push_back(fileUri(path));
    try {
        auto connection = busAddress.empty() ? sdbus::createSessionBusConnection()
                                             : sdbus::createSessionBusConnectionWithAddress(busAddress);
        // The proxy refers to the connection, so it is declared second and destroyed first.
        auto proxy = sdbus::createProxy(*connection, kFileManagerService, kFileManagerObject);
        // With no result stored, sdbus-c++ sends the call when this statement's temporary is
        // destroyed; an error is thrown from there, still inside the try.
        proxy->callMethod("ShowItems")
            .onInterface(kFileManagerService)
            .withTimeout(kShowItemsTimeout)
            .withArguments(uris, std::string());
        return true;
    } catch (const sdbus::Error&) {
        return false;
    }
}

} // namespace platform::filemanager
