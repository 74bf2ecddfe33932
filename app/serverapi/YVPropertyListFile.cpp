/*
 * Loads a property list into a libplist tree, reads and changes text entries of its top-level
 * dictionary, and writes the tree back as XML. The tree is owned by root_, and a null root_ means
 * the list is not open: lookups find nothing and writing fails, while setting a value starts a new
 * dictionary. Changes stay in memory until writeAtomically is called.
 */
#include "app/serverapi/YVPropertyListFile.h"

#include "app/logging/YVLog.h"

#include <plist/plist.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <limits>
#include <unistd.h>

namespace {

// Configuration files are small; anything larger is not one of ours.
constexpr std::uintmax_t kMaxFileSize = 16 * 1024 * 1024;

// Releases libplist's XML text on every way out of writeAtomically, the early failures included.
struct XmlBuffer
{
    char* text = nullptr;
    ~XmlBuffer()
    {
        if (text)
            plist_to_xml_free(text);
    }
};

// One write may take fewer bytes than asked: if 6 of 10 are taken, the next round continues with
// the remaining 4.
bool writeAll(int descriptor, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

void YVPropertyListFile::Free::operator()(void* node) const
{
    plist_free(static_cast<plist_t>(node));
}

YVPropertyListFile YVPropertyListFile::read(const std::filesystem::path& file)
{
    YVPropertyListFile result;
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // An empty file counts as not open. The upper limit also keeps the length within the uint32_t
    // that plist_from_memory takes.
    if (error || size == 0 || size > kMaxFileSize)
        return result;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof())
        return result;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root)
        return result;
    // Ownership is taken before the type check, so resetting root_ also frees a tree that is not a
    // dictionary.
    result.root_.reset(root);
    if (plist_get_node_type(root) != PLIST_DICT)
        result.root_.reset();
    return result;
}

YVPropertyListFile YVPropertyListFile::empty()
{
    YVPropertyListFile result;
    result.root_.reset(plist_new_dict());
    return result;
}

bool YVPropertyListFile::hasKey(const std::string& key) const
{
    return root_ && plist_dict_get_item(root_.get(), key.c_str()) != nullptr;
}

std::optional<std::string> YVPropertyListFile::stringValue(const std::string& key) const
{
    if (!root_)
        return std::nullopt;
    plist_t item = plist_dict_get_item(root_.get(), key.c_str());
    if (!item || plist_get_node_type(item) != PLIST_STRING)
        return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(item, &value);
    if (!value)
        return std::nullopt;
    // libplist hands out an allocated copy, so the text is copied first and the original then
    // freed.
    std::string text(value);
    std::free(value);
    return text;
}

void YVPropertyListFile::setStringValue(const std::string& key, const std::string& value)
{
    if (!root_)
        root_.reset(plist_new_dict());
    // The dictionary takes over the new node, so it is not freed here; an existing entry of that
    // key is replaced.
    plist_dict_set_item(root_.get(), key.c_str(), plist_new_string(value.c_str()));
}

bool YVPropertyListFile::writeAtomically(const std::filesystem::path& file) const
{
    if (!root_)
        return false;
    XmlBuffer xml;
    uint32_t length = 0;
    plist_to_xml(root_.get(), &xml.text, &length);
    if (!xml.text)
        return false;
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    // The temporary file sits in the target's folder so that the rename stays within one file
    // system. mkstemp replaces the X characters in place, after which temp holds the real name.
    std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    const int descriptor = ::mkstemp(temp.data());
    if (descriptor < 0) {
        YVLogError(YVLogCategoryLocalPlist, "cannot create a temporary file beside {}", file.string());
        return false;
    }
    // Syncing before the rename keeps the target name from pointing at data that has not reached
    // the disk.
    const bool written = writeAll(descriptor, xml.text, length) && ::fsync(descriptor) == 0;
    const bool closed = ::close(descriptor) == 0;
    // The rename is tried only after a complete write and close, so a failure before it leaves the
    // old file as it was.
    if (!written || !closed || std::rename(temp.c_str(), file.c_str()) != 0) {
        YVLogError(YVLogCategoryLocalPlist, "cannot write {}", file.string());
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}
