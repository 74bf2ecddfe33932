/*
 * Converts between libplist node trees and JSON values. Reading goes through parse: a binary list
 * first has its object table walked by BinaryKeyCheck, then libplist builds the tree and toJson
 * copies it recursively, with dictToJson and arrayToJson handling the containers. The read fails
 * as a whole on the first node without a JSON form, and the value is then null. Writing runs the
 * other way: fromJson builds a tree that toXml serialises, leaving out what has no form instead of
 * failing.
 */
#include "platform/files/PropertyList.h"

#include "platform/files/AtomicFile.h"

#include <nlohmann/json.hpp>
#include <plist/plist.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace platform::plist {
namespace {

// Frees a whole tree through its root, since plist_free releases the children too. Only roots go
// into a PlistPtr.
struct PlistFree
{
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Seconds between 1970-01-01 and 2001-01-01, the property-list epoch.
constexpr double kPlistEpochOffset = 978307200.0;
// Bounds the nesting so that hostile files cannot exhaust the stack.
constexpr int kMaxDepth = 64;

// Declared ahead because it and the two container functions call each other. A false answer can
// leave `out` half filled; parse resets it.
bool toJson(plist_t node, nlohmann::json& out, int depth);

bool dictToJson(plist_t node, nlohmann::json& out, int depth)
{
    out = nlohmann::json::object();
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    if (iter == nullptr)
        return true;
    bool ok = true;
    for (;;) {
        char* key = nullptr;
        plist_t child = nullptr;
        plist_dict_next_item(node, iter, &key, &child);
        // A null child marks the end of the dictionary.
        if (child == nullptr) {
            std::free(key);
            break;
        }
        nlohmann::json value;
        ok = key != nullptr && toJson(child, value, depth + 1);
        if (ok)
            out[key] = std::move(value);
        // libplist allocates the key for the caller, so it is freed on failure too, before the
        // loop is left.
        std::free(key);
        if (!ok)
            break;
    }
    std::free(iter);
    return ok;
}

bool arrayToJson(plist_t node, nlohmann::json& out, int depth)
{
    out = nlohmann::json::array();
    const uint32_t size = plist_array_get_size(node);
    for (uint32_t i = 0; i < size; ++i) {
        nlohmann::json value;
        if (!toJson(plist_array_get_item(node, i), value, depth + 1))
            return false;
        out.push_back(std::move(value));
    }
    return true;
}

bool toJson(plist_t node, nlohmann::json& out, int depth)
{
    // The root has depth 0, so a value inside 64 nested containers is still read and one inside 65
    // fails.
    if (node == nullptr || depth > kMaxDepth)
        return false;
    switch (plist_get_node_type(node)) {
    case PLIST_DICT:
        return dictToJson(node, out, depth);
    case PLIST_ARRAY:
        return arrayToJson(node, out, depth);
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        out = value != 0;
        return true;
    }
    case PLIST_UINT:
    case PLIST_UID: {
        uint64_t value = 0;
        // A UID has its own getter but ends as a plain integer too, so writing the value back
        // gives an integer, not a UID.
        if (plist_get_node_type(node) == PLIST_UID)
            plist_get_uid_val(node, &value);
        else
            plist_get_uint_val(node, &value);
        // Integers are stored as 64-bit patterns; negative numbers come back through the cast.
        out = static_cast<int64_t>(value);
        return true;
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        out = value;
        return true;
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        // Built with the reported length, not up to the first NUL; a null pointer becomes an empty
        // string.
        out = std::string(text != nullptr ? text : "", text != nullptr ? length : 0);
        return true;
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* data = plist_get_data_ptr(node, &length);
        nlohmann::json::binary_t bytes;
        if (data != nullptr)
            bytes.assign(data, data + length);
        // The explicit binary() keeps the bytes from being taken for an array of numbers.
        out = nlohmann::json::binary(std::move(bytes));
        return true;
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t micros = 0;
        plist_get_date_val(node, &seconds, &micros);
        // With 10 seconds and 500000 microseconds this gives 978307210.5. The result is an
        // ordinary real, and fromJson writes it back as a real, not as a date.
        out = kPlistEpochOffset + seconds + micros / 1e6;
        return true;
    }
    // One node of another type fails the whole document rather than being dropped silently.
    default:
        return false;
    }
}

// ---- binary key check ----------------------------------------------------------------------------
// libplist's key reader asserts that a key has no NUL character and so aborts the process on such a binary
// file. Its keys are checked here first: a walk of the object table (trailer, offsets, dictionaries) with
// every read bounds-checked. A table that cannot be walked is refused as well.

constexpr std::size_t kTrailerSize = 32;

// Multi-byte reads go through number(), which checks its range. byteAt() does not, so its callers
// must prove the index first: objectOffset admits only offsets below the table, and countOf tests
// the second byte before reading it.
class BinaryKeyCheck
{
public:
    explicit BinaryKeyCheck(std::string_view bytes) : bytes_(bytes) {}

    bool keysAreSafe()
    {
        // Room for an 8-byte header and the trailer is the least accepted; it also keeps the
        // subtraction below from wrapping.
        if (bytes_.size() < 8 + kTrailerSize)
            return false;
        const std::size_t trailer = bytes_.size() - kTrailerSize;
        // Trailer bytes 6 and 7 give the widths of a table offset and of an object reference; the
        // object count and the table's position follow as 8-byte numbers.
        offsetSize_ = byteAt(trailer + 6);
        refSize_ = byteAt(trailer + 7);
        const auto count = number(trailer + 8, 8);
        const auto table = number(trailer + 24, 8);
        // Dividing avoids the overflow that count times width could have. With the table at 100,
        // the trailer at 120 and 2-byte offsets, a count of 10 passes and 11 is refused.
        if (offsetSize_ == 0 || offsetSize_ > 8 || refSize_ == 0 || refSize_ > 8 || !count || !table ||
            *table >= trailer || *count > (trailer - *table) / offsetSize_)
            return false;
        count_ = *count;
        table_ = *table;
        // Each key is read at most a few times over; a table that asks for more is no real file.
        budget_ = 4 * bytes_.size();
        // Walks the table rather than the tree, so nested dictionaries are covered without
        // recursion.
        for (std::uint64_t ref = 0; ref < count_; ++ref)
            if (!dictionaryKeysAreSafe(ref))
                return false;
        return true;
    }

private:
    unsigned byteAt(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }

    // A big-endian unsigned number of `size` bytes at `at`.
    std::optional<std::uint64_t> number(std::size_t at, std::size_t size) const
    {
        // Compared by subtraction, so a huge `at` or `size` cannot wrap around and pass.
        if (at > bytes_.size() || size > bytes_.size() - at)
            return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value = (value << 8) | byteAt(at + i);
        return value;
    }

    std::optional<std::size_t> objectOffset(std::uint64_t ref) const
    {
        if (ref >= count_)
            return std::nullopt;
        // keysAreSafe has shown that count_ entries fit before the trailer, so this product cannot
        // overflow.
        const auto offset = number(static_cast<std::size_t>(table_ + ref * offsetSize_), offsetSize_);
        // Objects lie before the table; this bound also makes byteAt(offset) valid for the
        // callers.
        if (!offset || *offset >= table_)
            return std::nullopt;
        return static_cast<std::size_t>(*offset);
    }

    // The element count of the object at `offset` and where its contents start.
    std::optional<std::pair<std::uint64_t, std::size_t>> countOf(std::size_t offset) const
    {
        // The low four bits hold counts up to 14; 15 means that an integer object with the real
        // count follows. Bytes 5F 10 14 give 1 << 0 = 1 count byte, a count of 20 and contents at
        // offset + 3.
        const unsigned low = byteAt(offset) & 0x0F;
        if (low != 0x0F)
            return std::pair<std::uint64_t, std::size_t>{low, offset + 1};
        if (offset + 1 >= bytes_.size() || (byteAt(offset + 1) & 0xF0) != 0x10)
            return std::nullopt;
        const std::size_t size = std::size_t{1} << (byteAt(offset + 1) & 0x0F);
        const auto value = size <= 8 ? number(offset + 2, size) : std::nullopt;
        if (!value)
            return std::nullopt;
        return std::pair<std::uint64_t, std::size_t>{*value, offset + 2 + size};
    }

    bool dictionaryKeysAreSafe(std::uint64_t ref)
    {
        const auto offset = objectOffset(ref);
        if (!offset)
            return false;
        if ((byteAt(*offset) >> 4) != 0xD)
            return true;
        const auto counted = countOf(*offset);
        // countOf gives no start beyond the end of the bytes, so the subtraction cannot wrap.
        if (!counted || counted->first > (bytes_.size() - counted->second) / refSize_)
            return false;
        // The references to the keys come before those to the values, so the first `count`
        // references are all that is needed.
        for (std::uint64_t i = 0; i < counted->first; ++i) {
            const auto key = number(counted->second + i * refSize_, refSize_);
            if (!key || !keyIsSafe(*key))
                return false;
        }
        return true;
    }

    // A key is an ASCII, UTF-8 or UTF-16 string without a NUL character.
    bool keyIsSafe(std::uint64_t ref)
    {
        const auto offset = objectOffset(ref);
        if (!offset)
            return false;
        const unsigned kind = byteAt(*offset) >> 4;
        const auto counted = countOf(*offset);
        if (!counted)
            return false;
        // UTF-16 strings are counted in two-byte units, the others in bytes.
        const std::uint64_t unit = kind == 0x6 ? 2 : 1;
        if (counted->first > (bytes_.size() - counted->second) / unit)
            return false;
        const std::size_t length = static_cast<std::size_t>(counted->first * unit);
        // Many references may point at one long key, which would make the scan quadratic. A
        // 1000-byte file has a budget of 4000: keys of 100 bytes cost 101 each, so 39 pass and the
        // 40th is refused with 61 left.
        if (length >= budget_)
            return false;
        budget_ -= length + 1;
        const std::string_view text = bytes_.substr(counted->second, length);
        if (kind == 0x5 || kind == 0x7)
            return text.find('\0') == std::string_view::npos;
        if (kind == 0x6) {
            // Steps by whole units: 01 00 00 41 is two characters, and the zeros in the middle
            // belong to different ones.
            for (std::size_t i = 0; i + 1 < text.size(); i += 2)
                if (text[i] == '\0' && text[i + 1] == '\0')
                    return false;
            return true;
        }
        // Any other key type is refused by libplist itself.
        return true;
    }

    std::string_view bytes_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t table_ = 0;
    std::size_t budget_ = 0;
};

bool isBinary(std::string_view bytes)
{
    return bytes.substr(0, 6) == "bplist";
}

// Builds the node of a JSON value; null (and anything without a form) gives nullptr.
plist_t fromJson(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        plist_t dict = plist_new_dict();
        // The dictionary takes over each node it is given, so freeing the root frees them all. A
        // null child is skipped with its key: {"a": null, "b": 1} keeps only b.
        for (const auto& [key, child] : value.items()) {
            if (plist_t node = fromJson(child))
                plist_dict_set_item(dict, key.c_str(), node);
        }
        return dict;
    }
    case nlohmann::json::value_t::array: {
        plist_t array = plist_new_array();
        // Skipped elements leave no gap: [1, null, 2] becomes an array of two, so later indexes
        // shift.
        for (const auto& child : value) {
            if (plist_t node = fromJson(child))
                plist_array_append_item(array, node);
        }
        return array;
    }
    case nlohmann::json::value_t::boolean:
        return plist_new_bool(value.get<bool>() ? 1 : 0);
    case nlohmann::json::value_t::number_integer:
        // A negative number travels as its bit pattern; -1 becomes the largest uint64_t, which the
        // cast in toJson turns back into -1.
        return plist_new_uint(static_cast<uint64_t>(value.get<int64_t>()));
    case nlohmann::json::value_t::number_unsigned:
        return plist_new_uint(value.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
        return plist_new_real(value.get<double>());
    case nlohmann::json::value_t::string:
        return plist_new_string(value.get_ref<const std::string&>().c_str());
    case nlohmann::json::value_t::binary: {
        const auto& bytes = value.get_binary();
        return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    default:
        return nullptr;
    }
}

} // namespace

FileStatus parse(std::string_view bytes, nlohmann::json& value)
{
    value = nullptr;
    // libplist takes a 32-bit length, so a larger size would be cut by the cast below.
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max())
        return FileStatus::failure(EINVAL, "not a property list (empty or too large)");
    if (isBinary(bytes) && !BinaryKeyCheck(bytes).keysAreSafe())
        return FileStatus::failure(EINVAL, "not a property list (a dictionary key holds a NUL character or the "
                                           "object table is broken)");
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    PlistPtr owner(root);
    // A null root is what shows that libplist failed. When toJson fails midway, the part already
    // built is thrown away.
    if (root == nullptr || !toJson(root, value, 0)) {
        value = nullptr;
        return FileStatus::failure(EINVAL, "not a property list");
    }
    return FileStatus::success();
}

FileStatus readFile(const std::string& path, nlohmann::json& value)
{
    value = nullptr;
    std::string bytes;
    if (FileStatus status = readWholeFile(path, bytes); !status)
        return status;
    FileStatus status = parse(bytes, value);
    // parse does not know the path, so it is added here.
    if (!status)
        status.message = path + ": " + status.message;
    return status;
}

std::string toXml(const nlohmann::json& value)
{
    PlistPtr root(fromJson(value));
    // A null value has no node; an empty dictionary is written in its place.
    if (!root)
        root.reset(plist_new_dict());
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    std::string text(xml != nullptr ? xml : "", xml != nullptr ? length : 0);
    // The buffer belongs to libplist and is released only after the text is copied.
    plist_to_xml_free(xml);
    return text;
}

FileStatus writeFile(const std::string& path, const nlohmann::json& value)
{
    // Mode 0600 keeps the file readable by its owner only.
    return writeFileAtomically(path, toXml(value), 0600);
}

} // namespace platform::plist
