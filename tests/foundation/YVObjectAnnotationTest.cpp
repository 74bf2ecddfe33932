/*
 * Checks how records are turned into JSON and back by way of property tables. Each test record
 * lists its properties with a name, a getter and a setter, and names its base through Superclass,
 * so the annotation functions can walk from the derived record to its bases. Serializing reads
 * through the getters; restoring calls the setters for values of a fitting type. The same path is
 * checked on the login and server result records, and a last test covers the type encodings that
 * the properties carry.
 */
#include "app/foundation/YVObjectAnnotation.h"
#include "app/foundation/YVLogin.h"
#include "app/foundation/YVServerResult.h"
#include "app/foundation/YVStringAdditions.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;
using Annotation = YVObjectAnnotation;

// A small record family: a base with a name, a derived record adding a size, a nested record and a name
// every object answers to, and a record without properties.
class Item
{
public:
    using Superclass = void;
    static constexpr std::string_view className = "Item";
    // Only declared here, because the table it returns holds pointers to members and is built once
    // the class is complete.
    static std::span<const YVRecordProperty<Item>> declaredProperties();

    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }

private:
    std::optional<std::string> name_;
};

class Owner
{
public:
    using Superclass = void;
    static constexpr std::string_view className = "Owner";
    static std::span<const YVRecordProperty<Owner>> declaredProperties();

    std::int32_t ownerId() const { return ownerId_; }
    void setOwnerId(std::int32_t ownerId) { ownerId_ = ownerId; }

private:
    std::int32_t ownerId_ = 0;
};

// Superclass leads to Item, whose own Superclass is void; that is where the walk through the bases
// ends.
class SizedItem : public Item
{
public:
    using Superclass = Item;
    static constexpr std::string_view className = "SizedItem";
    static std::span<const YVRecordProperty<SizedItem>> declaredProperties();

    std::int64_t size() const { return size_; }
    void setSize(std::int64_t size) { size_ = size; }
    const std::optional<std::string>& remark() const { return remark_; }
    void setRemark(std::optional<std::string> remark) { remark_ = std::move(remark); }
    bool isFolder() const { return isFolder_; }
    void setIsFolder(bool isFolder) { isFolder_ = isFolder; }
    const Owner& owner() const { return owner_; }
    void setOwner(Owner owner) { owner_ = owner; }
    std::string description() const { return "sized item"; }
    // A property needs a setter as well as a getter, so this one takes the value and drops it.
    void setDescription(std::string) {}

private:
    std::int64_t size_ = 0;
    // An absent remark and an empty one are different: the first leaves no key, the second is
    // written as "".
    std::optional<std::string> remark_;
    bool isFolder_ = false;
    Owner owner_;
};

// With no properties to write, this record serializes to its className as plain text.
class Marker
{
public:
    using Superclass = void;
    static constexpr std::string_view className = "Marker";
    static std::span<const YVRecordProperty<Marker>> declaredProperties() { return {}; }
};

const YVRecordProperty<Item> kItemProperties[] = {
    Annotation::property<Item, &Item::name, &Item::setName>("name"),
};
const YVRecordProperty<Owner> kOwnerProperties[] = {
    Annotation::property<Owner, &Owner::ownerId, &Owner::setOwnerId>("ownerId"),
};
// The order of this table is the order in which the names are reported. The owner entry states its
// type tag itself, and the tag later decodes to "Owner".
const YVRecordProperty<SizedItem> kSizedItemProperties[] = {
    Annotation::property<SizedItem, &SizedItem::size, &SizedItem::setSize>("size"),
    Annotation::property<SizedItem, &SizedItem::description, &SizedItem::setDescription>("description"),
    Annotation::property<SizedItem, &SizedItem::remark, &SizedItem::setRemark>("remark"),
    Annotation::property<SizedItem, &SizedItem::isFolder, &SizedItem::setIsFolder>("isFolder"),
    Annotation::property<SizedItem, &SizedItem::owner, &SizedItem::setOwner>("owner", "@\"Owner\""),
};

} // namespace

// The span only views the table, which lives as long as the program, so callers may keep it.
std::span<const YVRecordProperty<Item>> Item::declaredProperties()
{
    return kItemProperties;
}
std::span<const YVRecordProperty<Owner>> Owner::declaredProperties()
{
    return kOwnerProperties;
}
std::span<const YVRecordProperty<SizedItem>> SizedItem::declaredProperties()
{
    return kSizedItemProperties;
}

TEST(YVObjectAnnotation, PropertyNamesInDeclarationOrderThroughTheBases)
{
    using Names = std::vector<std::string>;
    // "description" is in the table but not in the result: the name lists leave it out.
    EXPECT_EQ(Annotation::ppListOfClass<SizedItem>(), (Names{"size", "remark", "isFolder", "owner"}));
    EXPECT_EQ(Annotation::ppList(SizedItem()), Annotation::ppListOfClass<SizedItem>());
    // The record's own names come first and those of the base follow, so "name" is last.
    EXPECT_EQ(Annotation::depPPListOfClass<SizedItem>(), (Names{"size", "remark", "isFolder", "owner", "name"}));
    EXPECT_EQ(Annotation::depPPListOfClass<Marker>(), Names{});
    EXPECT_EQ(Annotation::ppListOfClass<YVLogin>(),
              (Names{"resultCode", "cookie", "qevSes", "domain", "domainID", "userID", "userIDNo"}));

    // The type tags, read as type names.
    std::vector<std::string> types;
    // This loop reads the raw table, so "description" is included and there are five types against
    // four names.
    for (const auto& property : SizedItem::declaredProperties())
        types.push_back(YVStringAdditions::decodeType(property.typeEncoding));
    EXPECT_EQ(types, (Names{"q", "NSString", "NSString", "BOOL", "Owner"}));
}

TEST(YVObjectAnnotation, SerializationLeavesOutAbsentValues)
{
    SizedItem item;
    item.setName("report.pdf");
    item.setSize(12);
    // The remark is absent: two keys of its own, the inherited name, the flag and the nested record.
    EXPECT_EQ(Annotation::serialization(item),
              (json{{"name", "report.pdf"}, {"size", 12}, {"isFolder", false}, {"owner", {{"ownerId", 0}}}}));
    EXPECT_EQ(Annotation::serialization(Marker()), "Marker");
    // The class name is given without quotes, so this result is not JSON text that could be parsed
    // again.
    EXPECT_EQ(Annotation::jsonString(Marker()), "Marker");
    EXPECT_EQ(json::parse(Annotation::jsonString(item)), Annotation::serialization(item));

    // A value that is already JSON passes through unchanged.
    EXPECT_EQ(Annotation::serialization(json{{"a", 1}}), (json{{"a", 1}}));
    for (const json& plain : {json("text"), json(1.5), json::array(), json::object(), json(), json(true)})
        EXPECT_TRUE(Annotation::isSerializationObject(plain)) << plain;
    // Binary data is the one kind tried here that does not count as serializable.
    EXPECT_FALSE(Annotation::isSerializationObject(json::binary({1, 2})));
    EXPECT_TRUE(Annotation::isNull(json()));
    EXPECT_FALSE(Annotation::isNull(json("")));
}

TEST(YVObjectAnnotation, EveryRecordRoundTrips)
{
    SizedItem item;
    item.setName("caf\xC3\xA9");
    // The values sit at the edges: the largest 64-bit size, an empty but present remark, a name
    // beyond ASCII and a negative owner id.
    item.setSize(std::numeric_limits<std::int64_t>::max());
    item.setRemark("");
    item.setIsFolder(true);
    item.setOwner([] {
        Owner owner;
        owner.setOwnerId(-7);
        return owner;
    }());
    SizedItem copy;
    Annotation::initWithSerializedData(copy, Annotation::serialization(item));
    EXPECT_EQ(copy.name(), item.name()) << "inherited properties come back too";
    EXPECT_EQ(copy.size(), item.size());
    EXPECT_EQ(copy.remark(), "");
    EXPECT_TRUE(copy.isFolder());
    EXPECT_EQ(copy.owner().ownerId(), -7);

    YVLogin login;
    login.setResultCode(-3);
    login.setCookie("SID=1; LOC=2");
    login.setDomain("example");
    login.setUserIDNo("42");
    YVLogin loginCopy;
    Annotation::initWithSerializedData(loginCopy, Annotation::serialization(login));
    // Comparing the serialized forms covers all written properties at once, including those that
    // were never set.
    EXPECT_EQ(Annotation::serialization(loginCopy), Annotation::serialization(login));
    EXPECT_EQ(loginCopy.cookie(), "SID=1; LOC=2");
    EXPECT_EQ(loginCopy.resultCode(), -3);
    YVLogin cleared = login;
    cleared.clearState();
    // A cleared cookie is absent, not empty, so its key disappears.
    EXPECT_FALSE(Annotation::serialization(cleared).contains("cookie"));

    YVServerResult result;
    // 2^40 does not fit in 32 bits, so a narrowing step anywhere on the way would show.
    result.setResultCode(std::int64_t{1} << 40);
    result.setResult({{"resourceKey", "k"}, {"list", {1, 2}}});
    YVServerResult resultCopy;
    // This round trip goes through text, where the others hand over JSON values directly.
    Annotation::initWithSerializedData(resultCopy, json::parse(Annotation::jsonString(result)));
    EXPECT_EQ(resultCopy.resultCode(), 1LL << 40);
    EXPECT_EQ(resultCopy.result(), result.result());
    EXPECT_EQ(Annotation::serialization(YVServerResult()), (json{{"resultCode", 0}})) << "no answer, no key";
}

TEST(YVObjectAnnotation, ValuesOfAnotherTypeChangeNothing)
{
    SizedItem item;
    item.setName("kept");
    item.setSize(5);
    // The snapshot is taken once and the same item is used for all entries, so a wrong value
    // accepted early would also fail the later ones.
    const json before = Annotation::serialization(item);
    // Nothing is converted to fit: "5" is not read as a number, 1.5 is not cut to 1, and
    // 18446744073709551615 is above the signed 64-bit range. The owner id 2147483648 is one more
    // than a 32-bit integer holds, so the nested record keeps its 0.
    const json wrong[] = {
        {{"name", 3}, {"size", "5"}, {"isFolder", "yes"}, {"owner", 1}},
        {{"name", nullptr}, {"size", 1.5}, {"remark", json::array()}},
        {{"size", 18446744073709551615ULL}},
        {{"owner", {{"ownerId", 2147483648LL}}}}, // beyond 32 bits: not wrapped
        json::array({1, 2}),
        json("text"),
    };
    for (const json& data : wrong)
        EXPECT_EQ(Annotation::serialization(Annotation::initWithSerializedData(item, data)), before) << data;

    // Booleans stored as numbers still read; keys it does not know are ignored.
    Annotation::initWithSerializedData(item, {{"isFolder", 1}, {"unknown", "x"}});
    EXPECT_TRUE(item.isFolder());
    YVServerResult result;
    // A text is not taken where a dictionary is expected, so the result stays null.
    Annotation::initWithSerializedData(result, {{"result", "not a dictionary"}});
    EXPECT_TRUE(result.result().is_null());
}

TEST(YVStringAdditions, DecodeTypeNamesTypeEncodings)
{
    // Each leading "^" adds " *" after the name of what follows, so two of them before NSError
    // give "NSError * *". Encodings without a known name come back as they are.
    const std::pair<const char*, const char*> cases[] = {
        {"@", "id"},
        {"v", "void"},
        {"f", "float"},
        {"i", "int"},
        {"c", "BOOL"},
        {"*", "char *"},
        {"d", "double"},
        {"#", "class"},
        {":", "SEL"},
        {"I", "unsigned int"},
        {"@\"NSString\"", "NSString"},
        {"@?", "@?"}, // a block: "?" keeps it as it is
        {"^i", "int *"},
        {"^^@\"NSError\"", "NSError * *"},
        {"q", "q"},
        {"{CGRect=dd}", "{CGRect=dd}"},
        {"@x", "@x"}, // too short to name a class
        {"^", " *"},
        {"", ""},
    };
    for (const auto& [encoding, name] : cases)
        EXPECT_EQ(YVStringAdditions::decodeType(encoding), name) << encoding;
    // A very deep pointer must still decode, where one nested call per level could exhaust the
    // stack. The size is "int" with 3 characters plus 2 for each of the 100,000 levels, 200,003 in
    // all.
    std::string deepPointer(100'000, '^');
    deepPointer += 'i';
    EXPECT_EQ(YVStringAdditions::decodeType(deepPointer).size(), 3 + 2 * 100'000);
}
