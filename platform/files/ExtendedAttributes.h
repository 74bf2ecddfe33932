#pragma once

#include "platform/files/FileStatus.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <string_view>

// Extended attributes of files and folders. The names the application uses are given without a
// namespace; userAttributeName() puts them in the "user." namespace, the only one an unprivileged
// process may write. Symbolic links are never followed: at a link every call fails (links carry no user
// attributes), so nothing a link points to changes. ext4 keeps about 4 KiB of attributes per file: a
// value that does not fit is an error, never a silent loss, and a read takes at most 4 KiB (E2BIG for a
// larger value).
namespace platform::xattr {

// "user." + name.
std::string userAttributeName(std::string_view name);

// Sets the raw value, replacing an existing one.
FileStatus set(const std::string& path, std::string_view name, std::string_view value);
// Reads the whole raw value (at most 4 KiB, else E2BIG). ENODATA when the attribute is absent.
FileStatus get(const std::string& path, std::string_view name, std::string& value);
// The value's length without reading it. ENODATA when absent.
FileStatus size(const std::string& path, std::string_view name, size_t& length);
// ENODATA when absent.
FileStatus remove(const std::string& path, std::string_view name);

// The names of an item's user attributes as one read, for a caller that would otherwise ask for several
// attributes one by one, most of them absent.
class AttributeNames
{
public:
    // `name` without the namespace.
    bool contains(std::string_view name) const;

private:
    friend FileStatus names(const std::string& path, AttributeNames& names);
    friend FileStatus names(int folder, const std::string& name, const std::string& path, AttributeNames& names);
    std::string list_; // the full names, each ended by a NUL, as the system lists them
};

// Fills `names` in one call. ENOTSUP (no attributes on this file system) leaves it empty and is no
// failure; E2BIG when the names take more than 4 KiB.
FileStatus names(const std::string& path, AttributeNames& names);
// The same for the entry `name` of the open folder `folder`, not following a link, without walking the
// whole path again where the kernel can; `path` is the entry's full path, for older kernels and messages.
FileStatus names(int folder, const std::string& name, const std::string& path, AttributeNames& names);

// Archived values: one JSON value stored as compact JSON text, the stand-in for a keyed archive.
FileStatus setArchived(const std::string& path, std::string_view name, const nlohmann::json& value);
// EINVAL (and a null value) when the stored bytes are not JSON.
FileStatus getArchived(const std::string& path, std::string_view name, nlohmann::json& value);

} // namespace platform::xattr
