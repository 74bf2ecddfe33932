/*
 * Turns ended tasks and failed items into lines of text and passes them to the writer under a rate
 * limit. Both kinds of report build their line first and then go through tell, which writes it or
 * only counts it. The owner has to call flush from time to time, or a held-back count waits for
 * the next line. The writer runs with the mutex held, so it must not call back into this object.
 */
#include "app/shell/YVHeadlessActivity.h"

#include "app/synctree/YVSyncJob.h"
#include "platform/core/TextEscape.h"

#include <cstdio>

YVHeadlessActivity::YVHeadlessActivity(Writer writer) : writer_(std::move(writer))
{
    if (!writer_)
        writer_ = [](const std::string& line) {
            // Text and newline go out in one call so that lines from elsewhere in the process do
            // not land between them. The flush matters when stdout is a pipe or a file, where it
            // is buffered in blocks.
            const std::string whole = line + "\n";
            std::fputs(whole.c_str(), stdout);
            std::fflush(stdout);
        };
}

std::string YVHeadlessActivity::wordsFor(std::int64_t job, bool isFolder)
{
    switch (static_cast<YVSyncJob>(job)) {
    case YVSyncJob::Upload:
    case YVSyncJob::ForceUpload:
        return isFolder ? "folder made on the server" : "went up";
    case YVSyncJob::Download:
        return isFolder ? "folder came down" : "came down";
    case YVSyncJob::Store:
        // Most often the content is here already (a file written here, kept local afterwards): nothing came down.
        return isFolder ? "folder kept local" : "kept local";
    case YVSyncJob::CreatePlacheHolder:
        return isFolder ? "folder appeared here" : "appeared here, online only";
    case YVSyncJob::DeleteServer:
        return "deleted on the server";
    case YVSyncJob::DeleteLocal:
        return "deleted here (to the Trash)";
    case YVSyncJob::RenameLocal:
        return "renamed here";
    case YVSyncJob::RenameServer:
        return "renamed on the server";
    case YVSyncJob::MoveLocal:
        return "moved here";
    case YVSyncJob::MoveServer:
        return "moved on the server";
    case YVSyncJob::CopyServer:
    case YVSyncJob::CopyAndDeleteServer:
        return "copied on the server";
    case YVSyncJob::Free:
        return "freed, now online only";
    case YVSyncJob::Conflict:
        return "conflict, both versions kept";
    default:
        // An empty result is the signal for taskEnded to say nothing, whether the job succeeded or
        // failed.
        return {};
    }
}

std::string YVHeadlessActivity::escaped(const std::string& path)
{
    return platform::text::escapeControls(path);
}

void YVHeadlessActivity::taskEnded(std::int64_t job, const std::string& path, bool isFolder, bool succeeded,
                                   Clock::time_point now)
{
    const std::string words = wordsFor(job, isFolder);
    if (words.empty())
        return;
    const std::string line = succeeded ? words + ": " + escaped(path) : "not synced yet (" + words + "): " + escaped(path);
    tell(line, now);
}

void YVHeadlessActivity::itemFailed(const std::string& path, const std::string& reason, Clock::time_point now)
{
    {
        // The lock ends with this block because tell takes the same mutex, which is not recursive.
        std::lock_guard lock(mutex_);
        // The zero byte keeps pairs apart that would otherwise join to the same text, such as "a"
        // with "bc" and "ab" with "c". A pair counts as said even if tell then holds its line
        // back.
        if (!failuresSaid_.insert(path + '\0' + reason).second)
            return;
    }
    std::string words = reason;
    while (!words.empty() && words.back() == '.')
        words.pop_back();
    tell("not synced (" + words + "): " + escaped(path), now);
}

void YVHeadlessActivity::tell(const std::string& line, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    // A window opens with the first line that comes a second or more after the last one opened.
    // With seven lines in the first half second, five are written and two counted; a line at 1.2 s
    // first brings "... and 2 more", then becomes the first of the new window.
    if (now - windowStart_ >= std::chrono::seconds(1)) {
        writeHeldBack();
        windowStart_ = now;
        linesInWindow_ = 0;
    }
    if (linesInWindow_ >= kLinesPerSecond) {
        ++heldBack_;
        return;
    }
    ++linesInWindow_;
    writer_(line);
}

void YVHeadlessActivity::flush(Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    // The window is left as it is: the next line finds it over and opens a new one.
    if (now - windowStart_ >= std::chrono::seconds(1))
        writeHeldBack();
}

void YVHeadlessActivity::writeHeldBack()
{
    if (heldBack_ == 0)
        return;
    writer_("... and " + std::to_string(heldBack_) + " more");
    heldBack_ = 0;
}
