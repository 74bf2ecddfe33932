#pragma once

// What a conflict keeps of the local copy that loses to the server's version: a copy in the Trash, and the
// local side as the file stood when it was kept, so that a later edit still stops the download.

#include <string>

class YVMergeFile;

namespace yvconflict {

// The local side as the file stands at the path: size, date and file number. Nothing there leaves the
// node as it was.
void takeLocalSide(YVMergeFile& node, const std::string& path);

// A copy of the local file goes to the Trash: the file itself stays in place until the download replaces
// it, so the watcher sees no deletion (which would delete the server's copy) and a failed download leaves
// it as it was. False (said in the log) when no copy could be made.
bool keepCopyInTrash(const std::string& path);

// A copy of the local file beside it, under the first free conflict-copy name; the watcher sends it up as a
// new file. False (said in the log) when no copy could be made.
bool keepConflictCopy(const std::string& path);

} // namespace yvconflict
