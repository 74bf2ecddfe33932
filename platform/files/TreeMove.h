#pragma once

#include "platform/files/FileStatus.h"

#include <string>

// Moving a file or a whole folder tree without ever replacing what stands at the destination.
namespace platform {

// renameat2(RENAME_NOREPLACE): one move that fails with EEXIST when the destination exists.
FileStatus renameNoReplace(const std::string& source, const std::string& destination);

// Moves `source` to `destination`, which must not exist. Within one file system this is one
// renameNoReplace(). Across file systems (EXDEV) the tree is copied to a temporary sibling of the
// destination: contents (only the data ranges, so sparse files stay sparse), modes, modification times
// and "user." attributes, symbolic links as links. Every file and folder is synced, every entry is then
// checked against its source (kind, size, modification time, attributes, link target), the copy is
// renamed into place and only then is the source removed. On any failure the partial copy is removed
// and the source stays as it was. Other kinds of items (sockets, devices, pipes) fail the move.
FileStatus moveItem(const std::string& source, const std::string& destination);

// Removes the item and everything below it, without following links; folders that are not writable
// (read-only marks) are made writable first so their entries can go.
FileStatus removeTree(const std::string& path);

} // namespace platform
