#pragma once

#include <string>
#include <vector>

// The program's entry steps that need no window: its arguments as absolute paths, the hand-over of files
// to a helper that already runs, and the relaunch in place.
class YVFileLaunchEntry
{
public:
    enum class Handover {
        // A live helper took the files (or there were none to give it).
        Delivered,
        // Nobody holds the helper's port: this process becomes the helper.
        NoHelper,
        // A helper holds the port but did not answer.
        Failed,
    };

    // Every argument made absolute against `workingFolder` (lexically, "." and ".." folded).
    static std::vector<std::string> absolutePaths(const std::vector<std::string>& arguments,
                                                  const std::string& workingFolder);
    // Gives the files to the helper listening on the helper's port, as one message "open files".
    static Handover handOver(const std::vector<std::string>& paths);
    // This process's executable as it is named now; kept at start, since after an upgrade the running
    // image's name is that of the old, deleted file.
    static std::string installedPath();
    // Replaces the process image with a fresh run of `executable`, its path as the only argument. Every
    // descriptor is closed across it, so the new image takes the helper's port over. Returns only when
    // the replacement failed.
    static void relaunchSelf(const std::string& executable);
};
