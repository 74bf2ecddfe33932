#pragma once

#include <cstdint>
#include <string>

// The badge sink of the application: one path's status, with the lock and link bits, to the Finder
// bridge. install() makes it the sink of the tree's nodes and of the sync database, together with the
// other services of the local sync folder, and installs the channel bridge unless a bridge is installed already, for the life of the process.
class YVFinderExtensionHelper
{
public:
    static constexpr std::uint16_t kLockedBit = 32;
    static constexpr std::uint16_t kLinkBit = 128;

    // The status with 32 added when locked, else 128 when a link.
    static std::uint16_t badgeStatus(std::uint16_t syncStatus, bool isLocked, bool isLink);
    static void sendMessageToUpdateFinderIcon(const std::string& path, std::uint16_t syncStatus, bool isLocked,
                                              bool isLink);

    static void install();
    static void uninstall();
};
