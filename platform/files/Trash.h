#pragma once

#include "platform/files/FileStatus.h"

#include <cstdint>
#include <string>
#include <vector>

// The freedesktop Trash: an item goes into "files/" of a trash folder and a "<name>.trashinfo" record
// with its original path and deletion date goes into "info/". Items of the home volume use the home
// trash ($XDG_DATA_HOME/Trash); items of another volume use that volume's "$topdir/.Trash/$uid" when an
// administrator prepared a sticky ".Trash", else "$topdir/.Trash-$uid". An item is never copied across
// volumes: a move that cannot be a rename fails and leaves the item where it was.
namespace platform::trash {

struct Result
{
    FileStatus status;
    // Where the item now lies (inside "files/"), when it moved.
    std::string trashedPath;
    // The record written beside it.
    std::string infoPath;
};

Result moveToTrash(const std::string& path);
// Puts a copy of a regular file into the Trash, recorded with the file's path, and leaves the file where it
// is: for a copy about to be replaced that must not be lost.
Result copyToTrash(const std::string& path);

// A record of a trash folder: the item lies at "<trashRoot>/files/<name>", its record at
// "<trashRoot>/info/<name>.trashinfo".
struct Record
{
    std::string trashRoot;
    std::string name;
};

// The records whose original path is `originalPath`, from the home trash and from the trash folders of
// the volume that holds the path's folder (relative paths there count from the volume's top). Trash
// folders that are links or not the user's, and records that cannot be read, are skipped.
std::vector<Record> findRecords(const std::string& originalPath);

// One top-level item of a trash folder's "files/".
struct Entry
{
    std::string path;
    // Its record in "info/" (it may be missing).
    std::string infoPath;
    // Its inode number; it keeps the number the item had before it was trashed.
    std::uint64_t fileNumber = 0;
};

// The trash folders an item of `nearPath`'s volume may have gone to, those that exist: the home trash, the
// volume's "$topdir/.Trash/$uid" and "$topdir/.Trash-$uid". Nothing is created.
std::vector<std::string> trashFoldersFor(const std::string& nearPath);
// The top-level items of "files/" of each of those folders.
std::vector<Entry> listEntries(const std::vector<std::string>& trashFolders);
// Moves a trashed item back to `path`, never over an item there (renameat2 with RENAME_NOREPLACE), then
// removes its record. Fails (and leaves the item in the Trash) when `path` is taken or its folder is gone.
FileStatus restoreEntry(const Entry& entry, const std::string& path);

} // namespace platform::trash
