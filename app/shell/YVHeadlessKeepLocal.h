#pragma once

#include <cstdint>
#include <set>
#include <string>

// The program's keep-local request (--keep-local). It goes out once the first pass has decided and its
// tasks have ended (a placeholder still being made would end after the request's job). An item below a root
// folder then carries the kept state itself, and what comes into it later is kept local with it. The four
// root folders take no local jobs and carry no kept state, so keeping one local means asking for each item
// in it; for such a request the asking goes on while the program runs: whenever it is quiet again after
// tasks ran, each item that came into the root folder since (written here or added on the service) is asked
// for too, and the next start finds it kept instead of storing it then. Each item is asked for once a run:
// one that cannot be kept local (a failed or refused file in it) brings no new request at every quiet
// moment, and one the user made online-only since stays so. Called from the main loop's thread only.
class YVHeadlessKeepLocal
{
public:
    // A path below the sync root, beginning with "/" and the root folder's name.
    explicit YVHeadlessKeepLocal(std::string relativePath);

    // One turn of the main loop: `quiet` when sync runs, the pass has made its decisions and no task is left;
    // `tasksRun`, the tasks run since the start.
    void turn(bool quiet, std::uint64_t tasksRun);
    // Whether the first request is still to go out.
    bool isWaiting() const { return !asked_; }

    // The request now: a Finder "keep local" for the item, or for each item of a root folder that is neither
    // kept local already with everything in it, nor asked for before by this request.
    void ask();

private:
    std::string relativePath_;
    bool asked_ = false;
    // A root folder's request, which goes on asking.
    bool standing_ = false;
    std::uint64_t tasksAtLastLook_ = 0;
    // The names of the root folder's items asked for or found kept.
    std::set<std::string> seen_;
};
