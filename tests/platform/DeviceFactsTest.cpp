/*
 * Checks what the platform layer reports about the machine: its network adapters, identifier,
 * model, system version and name, process times, interface language and input idle time. Where a
 * function takes a path, the tests write small files into a temporary folder and pass that in, so
 * the exact answer is known. Calls without a path read the real machine, so only the form or range
 * of the answer is checked. Language and idle time depend on the process environment, which
 * ScopedEnvVariable changes and puts back.
 */
#include "platform/device/InputIdleTime.h"
#include "platform/device/InterfaceLanguage.h"
#include "platform/device/MachineFacts.h"
#include "platform/device/NetworkInterfaces.h"
#include "tests/support/TempDir.h"
#include "tests/support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Lower case only: an address that the system shows in capitals has to be lowered before it is
// reported.
const std::regex kMacFormat("^([0-9a-f]{2}:){5}[0-9a-f]{2}$");
const std::regex kIdentifierFormat("^[0-9A-F]{32}$");
constexpr std::array<std::uint8_t, 16> kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct FakeLink
{
    std::string name;
    int index;
    std::string address;
    int type; // 1 Ethernet, 772 loopback
    bool hardware;
    bool wireless;
};

// Lays out links the way /sys/class/net shows them.
void makeSysClassNet(const fs::path& root, const std::vector<FakeLink>& links)
{
    for (const FakeLink& link : links) {
        fs::path dir = root / link.name;
        // The line end is written on purpose, as sysfs ends its values with one; the reader has to
        // strip it before comparing.
        yvtest::writeFile(dir / "address", link.address + "\n");
        yvtest::writeFile(dir / "type", std::to_string(link.type) + "\n");
        yvtest::writeFile(dir / "ifindex", std::to_string(link.index) + "\n");
        // In sysfs a `device` entry leads to the hardware behind an interface, and virtual links
        // have none. An empty folder is enough to stand for it.
        if (link.hardware)
            fs::create_directories(dir / "device");
        if (link.wireless)
            fs::create_directories(dir / "wireless");
    }
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnvVariable
{
public:
    ScopedEnvVariable(const char* name, const char* value) : name_(name)
    {
        // Copied into a string before setenv runs, because the pointer from getenv may no longer
        // hold the old value afterwards. An unset variable leaves old_ empty, which the destructor
        // tells apart from a variable set to "".
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnvVariable() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    // Only the pointer is kept, so the name must outlive this object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

TEST(NetworkInterfaces, PrimaryAndHardwareAddressesComeFromTheMachinesOwnAdapters)
{
    const FakeLink lo{"lo", 1, "00:00:00:00:00:00", 772, false, false};
    // Written in capitals but expected as 3c:22:fb:00:00:02, which shows that the case is evened
    // out.
    const FakeLink wifi{"wlp2s0", 2, "3C:22:FB:00:00:02", 1, true, true};
    const FakeLink wired{"enp3s0", 3, "3c:22:fb:00:00:03", 1, true, false};
    // The same type 1 as a real Ethernet card, so the type alone cannot rule it out: what differs
    // is the missing `device` folder.
    const FakeLink bridge{"docker0", 4, "02:42:ac:11:00:01", 1, false, false};
    const FakeLink usbWired{"enx001122", 5, "00:11:22:33:44:55", 1, true, false};
    struct Case
    {
        const char* name;
        std::vector<FakeLink> links;
        std::string primary;
        // In order of interface index, not of listing: usbWired (5) is laid out before wired (3)
        // in the second case, yet comes after it here.
        std::vector<std::string> hardware;
    } cases[] = {
        {"wired preferred over Wi-Fi",
         {lo, wifi, wired, bridge},
         "3c:22:fb:00:00:03",
         {"3c:22:fb:00:00:02", "3c:22:fb:00:00:03"}},
        {"first wired by index", {usbWired, wired}, "3c:22:fb:00:00:03", {"3c:22:fb:00:00:03", "00:11:22:33:44:55"}},
        {"Wi-Fi only", {lo, wifi, bridge}, "3c:22:fb:00:00:02", {"3c:22:fb:00:00:02"}},
        {"virtual links only", {lo, bridge}, "", {}},
        {"nothing at all", {}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        yvtest::TempDir root;
        makeSysClassNet(root.path(), c.links);
        auto interfaces = listNetworkInterfaces(root.path());
        ASSERT_TRUE(interfaces);
        // Virtual links are listed too; leaving them out is up to the two functions checked next.
        ASSERT_EQ(interfaces->size(), c.links.size());
        EXPECT_EQ(primaryMacAddress(*interfaces), c.primary);
        EXPECT_EQ(hardwareMacAddresses(*interfaces), c.hardware);
    }
    // A folder that cannot be read gives no value, unlike the empty folder of the last case, which
    // gives an empty list.
    EXPECT_FALSE(listNetworkInterfaces("/nonexistent/sys/class/net"));
}

TEST(NetworkInterfaces, ThisMachinesFactsAreWellFormed)
{
    auto interfaces = listNetworkInterfaces();
    ASSERT_TRUE(interfaces);
    for (const std::string& mac : hardwareMacAddresses(*interfaces))
        EXPECT_TRUE(std::regex_match(mac, kMacFormat)) << mac;
    std::string primary = primaryMacAddress(*interfaces);
    // A machine with virtual links only, such as a container, rightly has no primary address.
    if (!primary.empty()) {
        EXPECT_TRUE(std::regex_match(primary, kMacFormat)) << primary;
    }

    auto addresses = listIPv4Addresses();
    ASSERT_TRUE(addresses);
    bool loopback = false;
    for (const InterfaceAddress& address : *addresses)
        loopback = loopback || (address.address == "127.0.0.1" && address.isUp);
    EXPECT_TRUE(loopback);
}

TEST(MachineFacts, TheMachineIdentifierIsAStableKeyedUuidOfTheMachineId)
{
    yvtest::TempDir dir;
    yvtest::writeFile(dir / "machine-id", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    std::string id = machineIdentifier(kKey, dir / "machine-id");
    EXPECT_TRUE(std::regex_match(id, kIdentifierFormat)) << id;
    EXPECT_EQ(id, machineIdentifier(kKey, dir / "machine-id"));
    // Searched for in capitals because the identifier is written in capitals; the lower-case form
    // could not match even if the id leaked.
    EXPECT_EQ(id.find("3D1219C7"), std::string::npos) << "the raw machine id must not show through";
    std::array<std::uint8_t, 16> otherKey = kKey;
    otherKey[0] = 99;
    EXPECT_NE(id, machineIdentifier(otherKey, dir / "machine-id"));

    // Each one fails differently: no content, the word systemd writes before an id is set, 30
    // digits where 32 are needed, nothing but zeros, and a z among the hex digits.
    for (const char* bad : {"", "uninitialized\n", "3d1219c7c4c5404aaa1f6d2a48adfd\n",
                            "00000000000000000000000000000000\n", "zz1219c7c4c5404aaa1f6d2a48adfda4\n"}) {
        yvtest::writeFile(dir / "bad-id", bad);
        EXPECT_EQ(machineIdentifier(kKey, dir / "bad-id"), "") << bad;
    }
    EXPECT_EQ(machineIdentifier(kKey, dir / "missing"), "");
    if (fs::exists("/etc/machine-id") || fs::exists("/var/lib/dbus/machine-id")) {
        EXPECT_TRUE(std::regex_match(machineIdentifier(kKey), kIdentifierFormat));
    }
}

TEST(MachineFacts, ModelComesFromFirmwareElseTheDeviceTree)
{
    yvtest::TempDir dir;
    // Device tree strings end in a zero byte. The length 32 covers the 30 characters, the zero
    // written here and the literal's own; without a length the string would stop before the first
    // zero.
    yvtest::writeFile(dir / "dt-model", std::string("Raspberry Pi 4 Model B Rev 1.4\0", 32));
    EXPECT_EQ(hardwareModel(dir / "no-dmi", dir / "dt-model"), "Raspberry Pi 4 Model B Rev 1.4");
    // The space before the line end must go as well.
    yvtest::writeFile(dir / "dmi" / "product_name", "ThinkPad X1 Carbon Gen 9 \n");
    EXPECT_EQ(hardwareModel(dir / "dmi", dir / "dt-model"), "ThinkPad X1 Carbon Gen 9");
    EXPECT_EQ(hardwareModel(dir / "no-dmi", dir / "no-model"), "");
    EXPECT_FALSE(machineArchitecture().empty());
}

TEST(MachineFacts, SystemVersionPrefersTheDistributionsPointRelease)
{
    struct Case
    {
        const char* debianVersion; // nullptr: no file
        const char* osRelease;
        OperatingSystemVersion expected;
    } cases[] = {
        {"12.11\n", "VERSION_ID=\"12\"\n", {12, 11, 0}},
        {"trixie/sid\n", "NAME=Debian\nVERSION_ID=\"13\"\n", {13, 0, 0}},
        {nullptr, "VERSION_ID=22.04\n", {22, 4, 0}},
        {nullptr, "VERSION_ID='39.1.5.7'\n", {39, 1, 5}},
    };
    for (const Case& c : cases) {
        yvtest::TempDir etc;
        if (c.debianVersion)
            yvtest::writeFile(etc / "debian_version", c.debianVersion);
        yvtest::writeFile(etc / "os-release", c.osRelease);
        OperatingSystemVersion v = operatingSystemVersion(etc.path());
        EXPECT_EQ((std::array{v.major, v.minor, v.patch}),
                  (std::array{c.expected.major, c.expected.minor, c.expected.patch}))
            << c.osRelease;
    }
    // Without either file the kernel release answers.
    yvtest::TempDir empty;
    EXPECT_GT(operatingSystemVersion(empty.path()).major, 0);
    EXPECT_GT(operatingSystemVersion().major, 0);
    EXPECT_FALSE(parseVersionTriple("rolling"));
    // Reading stops at the first dash, so the 18 of the package revision is not taken for the
    // patch number.
    EXPECT_EQ(parseVersionTriple("6.1.0-18-amd64")->patch, 0);
    EXPECT_EQ(parseVersionTriple("6.18.44-fc")->patch, 44);
}

// The system's name for people: PRETTY_NAME, else NAME with VERSION_ID, else "Linux".
TEST(MachineFacts, OperatingSystemNameAsItsUserKnowsIt)
{
    const std::pair<const char*, const char*> cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Fedora\nVERSION_ID=40\n", "Fedora 40"},
        {"NAME='Arch Linux'\n", "Arch Linux"},
        {"ID=unknown\n", "Linux"},
    };
    for (const auto& [osRelease, expected] : cases) {
        yvtest::TempDir etc;
        yvtest::writeFile(etc / "os-release", osRelease);
        EXPECT_EQ(operatingSystemName(etc.path()), expected) << osRelease;
    }
    EXPECT_FALSE(operatingSystemName().empty());
}

TEST(MachineFacts, ProcessFactsAnswer)
{
    // The name of the test program itself: renaming that program means changing this line.
    EXPECT_EQ(processName(), "test_platform");
    auto ticks = readCpuTicks();
    ASSERT_TRUE(ticks);
    // Only the sum is checked, as a single counter may still be 0.
    EXPECT_GT(ticks->user + ticks->system + ticks->idle, 0u);
    ASSERT_TRUE(processCpuTime());
    ASSERT_TRUE(processRunningTime());
    EXPECT_GE(processRunningTime()->count(), 0);
    EXPECT_FALSE(readCpuTicks("/nonexistent/stat"));
}

TEST(InterfaceLanguage, LocaleNamesGiveLanguageAndChineseScript)
{
    // Encoding and modifier are cut off, and a dash separates as well as an underscore. For
    // Chinese the region picks the script: TW and HK give Hant, CN, SG and no region give Hans.
    const std::pair<const char*, const char*> cases[] = {
        {"ja_JP.UTF-8", "ja"},
        {"ko_KR.eucKR", "ko"},
        {"zh_TW.UTF-8", "zh-Hant"},
        {"zh_HK", "zh-Hant"},
        {"zh_CN.GB18030", "zh-Hans"},
        {"zh_SG.UTF-8", "zh-Hans"},
        {"zh", "zh-Hans"},
        {"fr_FR.UTF-8@euro", "fr"},
        {"en_GB", "en"},
        {"C", "en"},
        {"C.UTF-8", "en"},
        {"POSIX", "en"},
        {"", "en"},
        {"de-DE", "de"},
    };
    for (const auto& [locale, language] : cases)
        EXPECT_EQ(languageOfLocale(locale), language) << locale;
}

TEST(InterfaceLanguage, TheFirstSetLocaleVariableDecides)
{
    // LC_ALL outranks the other two, so a value inherited from the caller's shell would decide the
    // first check.
    ScopedEnvVariable all("LC_ALL", nullptr);
    ScopedEnvVariable messages("LC_MESSAGES", "zh_TW.UTF-8");
    ScopedEnvVariable lang("LANG", "ja_JP.UTF-8");
    EXPECT_EQ(interfaceLanguage(), "zh-Hant");
    {
        ScopedEnvVariable override("LC_ALL", "ko_KR.UTF-8");
        EXPECT_EQ(interfaceLanguage(), "ko");
    }
    // Set but empty counts as not set, so LANG is asked next. This object goes before `messages`
    // does, so the values are put back in the right order.
    ScopedEnvVariable empty("LC_MESSAGES", "");
    EXPECT_EQ(interfaceLanguage(), "ja");
}

TEST(InputIdleTime, NoBusOrNoCompositorGivesNoValue)
{
    // Both bus addresses name sockets that do not exist and DISPLAY is unset, so neither a bus nor
    // an X server of the machine running the tests can answer.
    ScopedEnvVariable noSystemBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/yv-system-bus");
    ScopedEnvVariable noDisplay("DISPLAY", nullptr);
    EXPECT_FALSE(userInputIdleTime("unix:path=/nonexistent/yv-bus"));
}

// Without a bus the X server answers, through the libraries loaded for that ask.
TEST(InputIdleTime, XServerAnswersWithoutABus)
{
    // Declared before the variables so that it is destroyed after them: DISPLAY has its old value
    // back by then.
    const yvtest::VirtualDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "Xvfb is missing";
    ScopedEnvVariable noSystemBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/yv-system-bus");
    ScopedEnvVariable x11Display("DISPLAY", display.name().c_str());
    // Together with the session type this hides a Wayland session the tests may be started from.
    ScopedEnvVariable noWayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnvVariable x11Session("XDG_SESSION_TYPE", "x11");
    const auto idle = userInputIdleTime("unix:path=/nonexistent/yv-bus");
    ASSERT_TRUE(idle);
    EXPECT_GE(idle->count(), 0);
    EXPECT_LT(*idle, std::chrono::hours(1));
}
