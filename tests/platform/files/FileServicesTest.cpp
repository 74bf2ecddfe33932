/*
 * Exercises the platform file helpers against real files, and checks both the result and the errno
 * value that a failed call carries in its status. Where a helper has a raw counterpart, such as
 * getxattr, stat or a second process, the test uses it to look at the disk from outside. Tests
 * that touch files work in their own temporary folder, so no order between them is needed. What
 * they do share is the process environment, which ScopedEnv changes and puts back, and which the
 * XDG and autostart helpers read at the time of the call.
 */
#include "platform/files/AtomicFile.h"
#include "platform/files/Autostart.h"
#include "platform/files/BirthTime.h"
#include "platform/files/DeveloperFolder.h"
#include "platform/files/ExtendedAttributes.h"
#include "platform/files/FileLock.h"
#include "platform/files/PropertyList.h"
#include "platform/files/SettingsFile.h"
#include "platform/files/SettingsSnapshot.h"
#include "platform/files/XdgPaths.h"
#include "tests/support/TempDir.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>

namespace fs = std::filesystem;

namespace {

// Sets environment variables for one test and restores them.
class ScopedEnv
{
public:
    // Saves the old value on the first change of a name and skips that on later ones, so the
    // destructor returns to the state before the test. XDG_DATA_HOME, for example, is set three
    // times in the XDG test, but its first saved state is what comes back.
    void set(const std::string& name, const std::optional<std::string>& value)
    {
        if (!saved_.count(name)) {
            // The pointer from getenv may go stale once setenv runs, so the text is copied into
            // the map before the change below.
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    // Runs also when an ASSERT leaves the test early, so a failing test does not pass its
    // environment on to the next one.
    ~ScopedEnv()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    // An entry of nullopt means the variable was not set at all, which differs from set but empty:
    // it is unset again instead of being given an empty value.
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(ExtendedAttributesTest, RawValuesRoundTripWholeWithTheUserPrefix)
{
    yvtest::TempDir dir;
    const std::string file = (dir / "f").string();
    yvtest::writeFile(file, "");
    const std::string big(3000, 'z');
    ASSERT_TRUE(platform::xattr::set(file, "yorvi_test", big));
    std::string value;
    ASSERT_TRUE(platform::xattr::get(file, "yorvi_test", value));
    EXPECT_EQ(value, big);
    // A null buffer of size 0 asks the kernel for the length alone. Going past the helper proves
    // that the attribute on disk carries the "user." prefix, which Linux requires for ordinary
    // attributes of unprivileged programs.
    EXPECT_EQ(::getxattr(file.c_str(), "user.yorvi_test", nullptr, 0), 3000);
    size_t length = 0;
    ASSERT_TRUE(platform::xattr::size(file, "yorvi_test", length));
    EXPECT_EQ(length, 3000u);
    // The explicit length of 4 keeps the NUL bytes; built from the literal alone, the string would
    // end at the first one. The value also replaces a 3000-byte one, so reading it back shows that
    // no old tail remains.
    const std::string binary("\0\x01\xff\0", 4);
    ASSERT_TRUE(platform::xattr::set(file, "yorvi_test", binary));
    ASSERT_TRUE(platform::xattr::get(file, "yorvi_test", value));
    EXPECT_EQ(value, binary);

    ASSERT_TRUE(platform::xattr::remove(file, "yorvi_test"));
    // A missing attribute and a missing file must stay distinguishable: ENODATA for the first,
    // ENOENT for the second.
    EXPECT_EQ(platform::xattr::get(file, "yorvi_test", value).error, ENODATA);
    EXPECT_EQ(platform::xattr::remove(file, "yorvi_test").error, ENODATA);
    EXPECT_EQ(platform::xattr::get((dir / "missing").string(), "yorvi_test", value).error, ENOENT);
}

TEST(ExtendedAttributesTest, AValueTooLargeForExt4FailsClearly)
{
    yvtest::TempDir dir;
    const std::string file = (dir / "f").string();
    yvtest::writeFile(file, "");
    // 65536 bytes is exactly the kernel's general limit for one attribute value, so the size
    // passes that check and the refusal has to come from the filesystem.
    const platform::FileStatus status = platform::xattr::set(file, "huge", std::string(64 * 1024, 'x'));
    ASSERT_FALSE(status);
    EXPECT_NE(status.message.find("too large"), std::string::npos) << status.message;
    std::string value;
    // The failed write must leave nothing behind, not even a shortened value.
    EXPECT_EQ(platform::xattr::get(file, "huge", value).error, ENODATA);
}

TEST(ExtendedAttributesTest, ArchivedValuesAreCompactJson)
{
    yvtest::TempDir dir;
    const std::string file = (dir / "f").string();
    yvtest::writeFile(file, "");
    const nlohmann::json record = {{"_readonly", "R"}, {"_isLockedByOther", true}, {"n", -3}};
    ASSERT_TRUE(platform::xattr::setArchived(file, "rec", record));
    std::string raw;
    platform::xattr::get(file, "rec", raw);
    // dump() without an indent writes no spaces or line breaks, so this compares the stored bytes
    // and not merely an equivalent value.
    EXPECT_EQ(raw, record.dump());
    nlohmann::json back;
    ASSERT_TRUE(platform::xattr::getArchived(file, "rec", back));
    EXPECT_EQ(back, record);
    // These four bytes are not JSON. They go in through the raw setter, since setArchived would
    // encode them. The failed read must also clear back, which still holds the record from the
    // read above.
    platform::xattr::set(file, "rec", std::string("\x01\0\0\0", 4));
    EXPECT_EQ(platform::xattr::getArchived(file, "rec", back).error, EINVAL);
    EXPECT_TRUE(back.is_null());
}

TEST(PropertyListTest, ValuesRoundTripThroughXml)
{
    // The values sit where a conversion would go wrong: 2^40 needs more than 32 bits, and the
    // fraction .25 is exact in binary, so the real number can be compared for equality. The
    // doubled braces matter too: {"deep", "x"} alone would become an array of two strings, not an
    // object.
    const nlohmann::json value = {
        {"bool", true},
        {"int", 42},
        {"negative", -7},
        {"big", int64_t(1) << 40},
        {"real", 1712345678.25},
        {"text", "Grüße <&> \"quoted\""},
        {"list", {"a", 1, false}},
        {"nested", {{"inner", {{"deep", "x"}}}}},
        {"empty", nlohmann::json::object()},
        {"data", nlohmann::json::binary({0, 1, 254, 255})},
    };
    nlohmann::json back;
    ASSERT_TRUE(platform::plist::parse(platform::plist::toXml(value), back));
    EXPECT_EQ(back, value);
    // Null has no property-list form and is left out.
    ASSERT_TRUE(platform::plist::parse(platform::plist::toXml({{"a", nullptr}, {"b", 1}}), back));
    // The whole key is dropped, not just its value, so {"a": null, "b": 1} comes back with "b" as
    // its sole entry.
    EXPECT_EQ(back, nlohmann::json({{"b", 1}}));
}

TEST(PropertyListTest, MalformedInputIsAnErrorNotACrash)
{
    nlohmann::json value;
    // The 100 arrays open and close correctly, so it is their depth and not their syntax that gets
    // them refused.
    std::string deep;
    for (int i = 0; i < 100; ++i)
        deep += "<array>";
    for (int i = 0; i < 100; ++i)
        deep += "</array>";
    const std::string xml = platform::plist::toXml({{"k", "v"}});
    // The binary sample is the 8-byte header followed by 3 stray bytes, hence the length of 11.
    // Cutting the XML in half leaves a good start with unclosed elements.
    for (const std::string& bad : {std::string(), std::string("not a plist"), xml.substr(0, xml.size() / 2),
                                   std::string("bplist00\x01\x02\x03", 11),
                                   "<?xml version=\"1.0\"?><plist version=\"1.0\">" + deep + "</plist>"}) {
        EXPECT_EQ(platform::plist::parse(bad, value).error, EINVAL) << bad.substr(0, 40);
        EXPECT_TRUE(value.is_null());
    }
}

TEST(AtomicFileTest, ReplaceIsWholeAndLeavesNoTempFiles)
{
    yvtest::TempDir dir;
    const std::string file = (dir / "settings.plist").string();
    ASSERT_TRUE(platform::writeFileAtomically(file, "first", 0600));
    ASSERT_TRUE(platform::writeFileAtomically(file, "second", 0600));
    EXPECT_EQ(yvtest::readFile(file), "second");
    // The mask drops the bits outside read, write and execute for owner, group and others, so the
    // comparison is with 0600 alone.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Two writes have gone to this folder. Any entry besides the target would be a temporary file
    // that was not renamed or removed.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
    // Parent folders are not created on the way; a missing one is reported as ENOENT.
    EXPECT_EQ(platform::writeFileAtomically((dir / "no/such/folder/f").string(), "x").error, ENOENT);

    std::string bytes;
    // The file holds the 6 bytes of "second", so a limit of 3 has to fail instead of returning a
    // shortened text.
    EXPECT_EQ(platform::readWholeFile(file, bytes, 3).error, EFBIG);
    EXPECT_EQ(platform::readWholeFile(dir.path().string(), bytes).error, EISDIR);
}

TEST(FileLockTest, WaitingForALockHeldElsewhereIsBounded)
{
    yvtest::TempDir dir;
    const std::string lockPath = (dir / "f.lock").string();
    // Two pipes put the processes in step: the child reports on ready once it has tried the lock,
    // then holds on until the parent writes to release. Without them the parent could reach the
    // lock first and the test would depend on timing.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child leaves through _exit, which runs no destructors, so objects inherited from the
        // parent are not torn down twice. The kernel drops the lock when it closes the child's
        // descriptors.
        platform::FileLock held(lockPath);
        char byte = held.locked() ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child has answered, so from here on the lock is known to be held elsewhere.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    {
        // The child does not let go during these 50 milliseconds, so the constructor has to give
        // up by itself and report EWOULDBLOCK.
        platform::FileLock blocked(lockPath, std::chrono::milliseconds(50));
        EXPECT_FALSE(blocked.locked());
        EXPECT_EQ(blocked.status().error, EWOULDBLOCK);
    }
    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    // waitpid has returned, so the child is gone and its lock with it. The lock file that it left
    // behind must not count as a held lock.
    platform::FileLock later(lockPath, std::chrono::milliseconds(50));
    EXPECT_TRUE(later.locked());
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
}

TEST(FileLockTest, ABoundOfZeroTriesOnceAndALinkIsNeverFollowed)
{
    yvtest::TempDir dir;
    const std::string lockPath = (dir / "f.lock").string();
    platform::FileLock held(lockPath);
    ASSERT_TRUE(held.locked());
    // Each lock opens its own descriptor, so a second one in this process is refused like another process's.
    platform::FileLock again(lockPath, std::chrono::milliseconds(0));
    EXPECT_FALSE(again.locked());
    EXPECT_EQ(again.status().error, EWOULDBLOCK);

    // The link points at a file that does not exist. Following it would create that file, so
    // besides ELOOP the last check makes sure that the target has not appeared.
    std::filesystem::create_symlink(dir / "target", dir / "link.lock");
    platform::FileLock linked((dir / "link.lock").string(), std::chrono::milliseconds(0));
    EXPECT_FALSE(linked.locked());
    EXPECT_EQ(linked.status().error, ELOOP);
    EXPECT_FALSE(std::filesystem::exists(dir / "target"));
}

TEST(SettingsFileTest, ChangesKeepOtherKeysAndNeverOverwriteAnUnreadableFile)
{
    yvtest::TempDir dir;
    platform::SettingsFile file((dir / "s.plist").string());
    nlohmann::json values;
    // A missing file is reported, yet values still becomes an empty dictionary instead of staying
    // null.
    EXPECT_EQ(file.read(values).error, ENOENT);
    EXPECT_EQ(values, nlohmann::json::object());
    // The missing file counts as an empty dictionary here, so the first update creates it. The
    // second one receives the stored values and adds to them, which is why "a" survives.
    ASSERT_TRUE(file.update([](nlohmann::json& d) {
        d["a"] = 1;
        return true;
    }));
    ASSERT_TRUE(file.update([](nlohmann::json& d) {
        d["b"] = 2;
        return true;
    }));
    ASSERT_TRUE(file.read(values));
    EXPECT_EQ(values, nlohmann::json({{"a", 1}, {"b", 2}}));
    // With true as the second argument, update works only where no file exists yet; here it does,
    // so the call fails with EEXIST.
    EXPECT_EQ(file.update([](nlohmann::json&) { return true; }, true).error, EEXIST);
    // A change that leaves the dictionary as it was writes nothing when asked so (each write replaces the
    // file); a plain update writes it all the same.
    const auto inode = [&] {
        struct stat info
        {
        };
        return ::stat((dir / "s.plist").c_str(), &info) == 0 ? info.st_ino : 0;
    };
    const auto before = inode();
    // The lambda returns 0 when stat fails. Ruling that out first keeps the comparisons below from
    // matching two failures.
    ASSERT_NE(before, 0u);
    ASSERT_TRUE(file.updateIfChanged([](nlohmann::json& d) {
        d["a"] = 1;
        return true;
    }));
    EXPECT_EQ(inode(), before);
    ASSERT_TRUE(file.update([](nlohmann::json& d) {
        d["a"] = 1;
        return true;
    }));
    // The replacement is written while the old file still occupies its inode, so the two numbers
    // cannot be equal.
    EXPECT_NE(inode(), before);
    ASSERT_TRUE(file.updateIfChanged([](nlohmann::json& d) {
        d["a"] = 3;
        return true;
    }));
    ASSERT_TRUE(file.read(values));
    EXPECT_EQ(values, nlohmann::json({{"a", 3}, {"b", 2}}));

    // A folder where the file should be cannot be read: it is left alone, not replaced.
    platform::SettingsFile blocked((dir / "folder").string());
    fs::create_directories(dir / "folder");
    EXPECT_FALSE(blocked.update([](nlohmann::json& d) {
        d["x"] = 1;
        return true;
    }));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST(SettingsSnapshotTest, KeepsAReadUntilAnyWriterReplacesTheFileAndRereadsARepairedOne)
{
    yvtest::TempDir dir;
    const std::string path = (dir / "s.plist").string();
    platform::SettingsSnapshot snapshot;
    // A read yields three things: the status, the values, and in fresh whether this call went to
    // the file or gave the kept answer.
    auto read = snapshot.read(path);
    EXPECT_EQ(read.status.error, ENOENT);
    EXPECT_EQ(*read.values, nlohmann::json::object());
    // Still missing: the kept answer, failure and all.
    read = snapshot.read(path);
    EXPECT_FALSE(read.fresh);
    EXPECT_EQ(read.status.error, ENOENT);

    // Another writer (here a second SettingsFile, as another process would) replaces the file: read again.
    platform::SettingsFile writer(path);
    ASSERT_TRUE(writer.update([](nlohmann::json& d) {
        d["root"] = "/a";
        return true;
    }));
    read = snapshot.read(path);
    EXPECT_TRUE(read.fresh);
    EXPECT_EQ(*read.values, nlohmann::json({{"root", "/a"}}));
    // Nothing was written since the last read, so the kept answer is returned.
    EXPECT_FALSE(snapshot.read(path).fresh);
    // A change of the same size within the same clock tick is still another file (it came by rename).
    ASSERT_TRUE(writer.update([](nlohmann::json& d) {
        d["root"] = "/b";
        return true;
    }));
    EXPECT_EQ(*snapshot.read(path).values, nlohmann::json({{"root", "/b"}}));
    // The file has not changed, so the fresh read that follows can only come from the kept answer
    // having been dropped.
    snapshot.forget();
    EXPECT_TRUE(snapshot.read(path).fresh);

    // A corrupt file is reported once with its repair; the next read takes the replaced, empty dictionary.
    yvtest::writeFile(path, "not a property list");
    read = snapshot.read(path);
    EXPECT_EQ(read.status.error, EINVAL);
    EXPECT_EQ(*read.values, nlohmann::json::object());
    read = snapshot.read(path);
    // The repair put a new file in place after the corrupt one was read. The snapshot must notice
    // this and not repeat the kept EINVAL.
    EXPECT_TRUE(read.fresh);
    EXPECT_TRUE(read.status) << read.status.message;

    // Another path is another file.
    const std::string other = (dir / "t.plist").string();
    ASSERT_TRUE(platform::SettingsFile(other).update([](nlohmann::json& d) {
        d["x"] = 1;
        return true;
    }));
    // The snapshot last answered for the first path, whose dictionary is empty; giving that answer
    // here would lose "x".
    EXPECT_EQ(*snapshot.read(other).values, nlohmann::json({{"x", 1}}));
}

TEST(XdgPathsTest, EnvironmentAndUserDirs)
{
    yvtest::TempDir dir;
    ScopedEnv env;
    // With HOME in the temporary folder, the defaults derived from it can be predicted and the
    // real user's folders stay out of the test.
    env.set("HOME", dir.path().string());
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        env.set(name, std::nullopt);
    EXPECT_EQ(platform::xdg::dataHome(), (dir / ".local/share").string());
    EXPECT_EQ(platform::xdg::configHome(), (dir / ".config").string());
    EXPECT_EQ(platform::xdg::cacheHome(), (dir / ".cache").string());
    EXPECT_EQ(platform::xdg::downloadsDir(), (dir / "Downloads").string());
    EXPECT_EQ(platform::xdg::documentsDir(), (dir / "Documents").string());
    EXPECT_EQ(platform::xdg::systemConfigDir("Zunder"), "/etc/Zunder");
    // The user's file lies under the data folder, not the configuration folder, while the
    // machine's file lies under /etc.
    EXPECT_EQ(platform::developer::userConfigFile(), (dir / ".local/share/Zunder/ZunderConfig.plist").string());
    EXPECT_EQ(platform::developer::machineConfigFile(), "/etc/Zunder/ZunderConfig.plist");

    // A relative path in an XDG variable is ignored, and the default under HOME applies as if the
    // variable were unset.
    env.set("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(platform::xdg::dataHome(), (dir / ".local/share").string());
    env.set("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(platform::xdg::dataHome(), "/srv/data");

    // The same two calls returned the defaults above, so the file has to be looked up again on
    // later calls. "$HOME" is replaced by the home folder, while an absolute path is taken as it
    // stands.
    yvtest::writeFile(dir / ".config/user-dirs.dirs", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
                                                      "XDG_DOCUMENTS_DIR=\"/data/docs\"\n");
    EXPECT_EQ(platform::xdg::downloadsDir(), (dir / "Téléchargements").string());
    EXPECT_EQ(platform::xdg::documentsDir(), "/data/docs");
    // "$HOME/" switches the folder off: the default stands in.
    yvtest::writeFile(dir / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
    EXPECT_EQ(platform::xdg::downloadsDir(), (dir / "Downloads").string());
}

TEST(AutostartTest, RegisteringIsIdempotentAndRemovalIsQuiet)
{
    yvtest::TempDir dir;
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", (dir / "config").string());
    // The space and the dollar sign in the path are there to force the quoting that is checked
    // below.
    const platform::autostart::Entry entry{"com.example.app", "Example", "/opt/My App/run$1"};
    EXPECT_FALSE(platform::autostart::isRegistered(entry.id));
    ASSERT_TRUE(platform::autostart::setRegistered(entry, true));
    const fs::path file = dir / "config/autostart/com.example.app.desktop";
    const std::string text = yvtest::readFile(file);
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    // The file itself contains run\\$1: quoting in Exec puts one backslash before the dollar sign,
    // and the escaping of desktop entry strings doubles it.
    EXPECT_NE(text.find("\nExec=\"/opt/My App/run\\\\$1\"\n"), std::string::npos) << text;
    // TryExec names a single program and is not a command line, so the path stands there without
    // quotes.
    EXPECT_NE(text.find("\nTryExec=/opt/My App/run$1\n"), std::string::npos) << text;
    // The added line acts as a marker: if registering again rewrote the file, the user's own
    // change would be lost.
    yvtest::writeFile(file, text + "X-Edited=true\n");
    ASSERT_TRUE(platform::autostart::setRegistered(entry, true));
    EXPECT_NE(yvtest::readFile(file).find("X-Edited=true"), std::string::npos);
    ASSERT_TRUE(platform::autostart::setRegistered(entry, false));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(platform::autostart::setRegistered(entry, false));
    // The id becomes a file name, so one with a path in it is refused; it would otherwise lead out
    // of the autostart folder.
    EXPECT_FALSE(platform::autostart::setRegistered({"../evil", "x", "/bin/true"}, true));
}

TEST(BirthTimeTest, NewFilesHaveARecentBirthTime)
{
    yvtest::TempDir dir;
    yvtest::writeFile(dir / "f", "");
    const std::optional<double> born = platform::birthTime((dir / "f").string());
    ASSERT_TRUE(born.has_value()) << "ext4 records birth times";
    // The result counts seconds since 1970, like time(). A minute of tolerance allows for rounding
    // and a slow machine.
    EXPECT_NEAR(*born, static_cast<double>(std::time(nullptr)), 60.0);
    EXPECT_EQ(platform::birthTime((dir / "missing").string()), std::nullopt);
}

} // namespace
