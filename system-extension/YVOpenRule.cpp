#include "system-extension/YVOpenRule.h"

#include <array>
#include <string_view>

namespace {

// Programs that read files to index, preview, thumbnail, scan or back them up, by executable or command
// name (command names are cut at 15 bytes, so both forms of a long name are here).
constexpr std::array<std::string_view, 34> blackList = {
    "tracker-miner-fs-3",
    "tracker-miner-f",
    "tracker-extract-3",
    "tracker-extract",
    "tracker-miner-fs",
    "localsearch-3",
    "localsearch",
    "localsearch-extractor-3",
    "localsearch-ext",
    "baloo_file",
    "baloo_file_extractor",
    "baloo_file_extr",
    "nautilus",
    "nemo",
    "caja",
    "thunar",
    "pcmanfm",
    "dolphin",
    "tumblerd",
    "gnome-thumbnail-font",
    "ffmpegthumbnailer",
    "ffmpegthumbnail",
    "deja-dup",
    "duplicity",
    "borg",
    "restic",
    "rdiff-backup",
    "backintime",
    "timeshift",
    "updatedb",
    "updatedb.plocate",
    "clamscan",
    "clamd",
    "clamdscan",
};
constexpr std::string_view kThumbnailerSuffix = "-thumbnailer";

bool listed(std::string_view name)
{
    if (name.empty())
        return false;
    for (const std::string_view entry : blackList)
        if (name == entry)
            return true;
    return name.size() > kThumbnailerSuffix.size() && name.ends_with(kThumbnailerSuffix);
}

std::string fileName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool isInBlackList(const std::string& executableName, const std::string& command)
{
    return listed(executableName) || listed(command);
}

YVOpenVerdict authorizeOpenEvent(const YVOpenFacts& facts, const YVAllowedExecutables& allowed)
{
    using Kind = YVOpenVerdict::Kind;
    if (!facts.owner)
        return {Kind::allow, {}, {}};
    if (allowed.isApplicationOf(*facts.owner, facts.pid, facts.pidfd))
        return {Kind::allow, {}, {}};
    const auto executable = YVAllowedExecutables::executableOf(facts.pid);
    const std::string command = YVAllowedExecutables::commandOf(facts.pid);
    const std::string name = executable ? fileName(*executable) : std::string();
    const std::string program = executable ? *executable : command;
    // Without a process to name (it is gone, or the kernel gave none), nothing is fetched for it.
    if (facts.pidfd < 0 || program.empty())
        return {Kind::deny, program, "the opening program is not known"};
    if (isInBlackList(name, command))
        return {Kind::deny, program, "the program only scans files; nothing is downloaded for it"};
    return {Kind::fetch, program, {}};
}
