/*
 * Feeds damaged or extreme input to the JSON, property-list, attribute and settings readers, and
 * checks that each refusal is an ordinary error with a null or empty value. The nesting bound is
 * tested first on parseJson itself and then through an archived attribute. Property lists with NUL
 * characters in their keys are tested first in the parser and then as a settings file, where the
 * reader has to keep the bad bytes beside the file and carry on with an empty dictionary. Some
 * samples are built in place, and others are read from a folder whose path is fixed at build time.
 */
#include "platform/files/ExtendedAttributes.h"
#include "platform/files/JsonText.h"
#include "platform/files/PropertyList.h"
#include "platform/files/SettingsFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

const fs::path kCorruptInputs = YV_CORRUPT_INPUTS_DIR;

// The answer body that overflowed the stack of every reader that copied, dumped or walked it (200 KB).
std::string deeplyNestedAnswer()
{
    return "{\"code\":1,\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
}

// Builds arrays nested to exactly the given depth: nested(3) gives [[[]]].
std::string nested(std::size_t levels)
{
    return std::string(levels, '[') + std::string(levels, ']');
}

} // namespace

TEST(JsonTextTest, NestingIsBoundedBeforeAnythingIsBuilt)
{
    struct Case
    {
        std::string text;
        bool parses;
        // The expected message, which must stay empty for text that parses.
        std::string failure;
    };
    // The cases sit on both sides of the bound. An enclosing object counts as a level too, so an
    // object around kMaxJsonNesting - 1 arrays reaches the limit exactly and still parses, while
    // one more level would fail.
    const Case cases[] = {
        {deeplyNestedAnswer(), false, "nested deeper than 256 levels"},
        {nested(platform::kMaxJsonNesting), true, ""},
        {nested(platform::kMaxJsonNesting + 1), false, "nested deeper than 256 levels"},
        {"{\"a\":" + nested(platform::kMaxJsonNesting - 1) + "}", true, ""},
        // Brackets inside strings, escaped quotes included, are text.
        {"{\"a\":\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}", true, ""},
        {"{\"code\":1", false, "not JSON"},
        {"", false, "not JSON"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so a message from one case cannot pass for that of the next.
        std::string failure;
        const nlohmann::json value = platform::parseJson(c.text, &failure);
        EXPECT_EQ(!value.is_discarded(), c.parses) << c.text.substr(0, 40);
        EXPECT_EQ(failure, c.failure) << c.text.substr(0, 40);
        // The order-keeping parser has to accept and refuse the same texts. It is called without a
        // place for the message, which is optional.
        const nlohmann::ordered_json ordered = platform::parseOrderedJson(c.text);
        EXPECT_EQ(!ordered.is_discarded(), c.parses) << c.text.substr(0, 40);
    }
    // A value that passed is safe for the recursive readers: copy, dump and compare.
    const nlohmann::json deepest = platform::parseJson(nested(platform::kMaxJsonNesting));
    const nlohmann::json copy = deepest;
    EXPECT_EQ(copy, deepest);
    // Each level prints as one opening and one closing bracket, so the text is twice as long as
    // the nesting is deep.
    EXPECT_EQ(copy.dump().size(), 2 * platform::kMaxJsonNesting);
}

TEST(JsonTextTest, ADeeplyNestedArchivedAttributeIsADecodingError)
{
    yvtest::TempDir dir("yvjsonattr");
    const std::string file = (dir / "item").string();
    yvtest::writeFile(file, "x");
    // Attribute values are small on ext4; 300 levels are past the bound all the same.
    ASSERT_TRUE(platform::xattr::set(file, "record", "{\"x\":" + nested(300) + "}"));
    nlohmann::json value;
    // The text was stored with the raw setter, which takes any bytes, so the bound has to act on
    // reading. With the object around them, the 300 arrays make 301 levels in only 606 bytes.
    const platform::FileStatus status = platform::xattr::getArchived(file, "record", value);
    EXPECT_EQ(status.error, EINVAL);
    EXPECT_NE(status.message.find("nested deeper than 256 levels"), std::string::npos) << status.message;
    EXPECT_TRUE(value.is_null());
}

TEST(PropertyListTest, BinaryKeysWithANulCharacterAreRefusedNotAborted)
{
    // Made with a common property-list writer: {"a": "b"}, {"é\0x": 1} (a UTF-16 key) and {"k": {"a\0": 1}}.
    const std::string sound("bplist00\xd1\x01\x02\x51\x61\x51\x62\x08\x0b\x0d\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00"
                            "\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0f",
                            50);
    // The samples contain NUL bytes, so each is built with an explicit length; without it the
    // string would end at the first one.
    const std::string utf16Key("bplist00\xd1\x01\x02\x63\x00\xe9\x00\x00\x00\x78\x10\x01\x08\x0b\x12\x00\x00\x00\x00"
                               "\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                               "\x00\x00\x00\x00\x00\x00\x14",
                               55);
    // Here the key with the NUL sits one dictionary further in, so checking the outermost keys
    // alone would not catch it.
    const std::string innerKey("bplist00\xd1\x01\x02\x51\x6b\xd1\x03\x04\x52\x61\x00\x10\x01\x08\x0b\x0d\x10\x13\x00"
                               "\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00"
                               "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x15",
                               58);
    nlohmann::json value;
    // Accepting the sound list first shows that the hand-written layout is right, so the refusals
    // below are due to what differs.
    ASSERT_TRUE(platform::plist::parse(sound, value));
    EXPECT_EQ(value, nlohmann::json({{"a", "b"}}));
    const std::string fixture = yvtest::readFile(kCorruptInputs / "binary-key-with-nul.plist");
    // A binary property list ends in a trailer of fixed size that is located from the end, so
    // losing a single last byte makes the whole list unreadable.
    for (const std::string& bad : {fixture, utf16Key, innerKey, sound.substr(0, sound.size() - 1)}) {
        EXPECT_EQ(platform::plist::parse(bad, value).error, EINVAL);
        EXPECT_TRUE(value.is_null());
    }
}

TEST(SettingsFileTest, ACorruptFileIsKeptBesideAndReplacedByAnEmptyDictionary)
{
    yvtest::TempDir dir("yvsettingsrepair");
    const fs::path path = dir / "s.plist";
    // The name of the copy depends on the path alone, so each round overwrites the copy of the
    // round before. Comparing it with bad therefore proves that this round's bytes were kept.
    const fs::path copy = platform::SettingsFile::corruptCopyPath(path.string());
    const std::string sound = platform::plist::toXml({{"k", "v"}});
    const std::string shapes[] = {sound.substr(0, sound.size() / 2), "hello",
                                  yvtest::readFile(kCorruptInputs / "user-defaults-root-array.plist"),
                                  yvtest::readFile(kCorruptInputs / "binary-key-with-nul.plist")};
    for (const std::string& bad : shapes) {
        yvtest::writeFile(path, bad);
        platform::SettingsFile file(path.string());
        nlohmann::json dictionary;
        const platform::FileStatus status = file.readRepairing(dictionary);
        EXPECT_EQ(status.error, EINVAL);
        // The message names the copy, so whoever reads it can find the old content.
        EXPECT_NE(status.message.find("kept as " + copy.string()), std::string::npos) << status.message;
        EXPECT_EQ(dictionary, nlohmann::json::object());
        EXPECT_EQ(yvtest::readFile(copy), bad);
        // The file is sound again: the next read reports nothing.
        EXPECT_TRUE(file.readRepairing(dictionary));
        EXPECT_EQ(dictionary, nlohmann::json::object());
    }
    // A sound file and a missing one are left as they are.
    fs::remove(copy);
    yvtest::writeFile(path, sound);
    // The earlier copy was removed above, so if one exists at the end, a read of the sound or the
    // missing file must have made it.
    nlohmann::json dictionary;
    EXPECT_TRUE(platform::SettingsFile(path.string()).readRepairing(dictionary));
    EXPECT_EQ(dictionary, nlohmann::json({{"k", "v"}}));
    fs::remove(path);
    // Repairing applies to damaged content only: a missing file is reported as ENOENT and is not
    // created.
    EXPECT_EQ(platform::SettingsFile(path.string()).readRepairing(dictionary).error, ENOENT);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(copy));
}
