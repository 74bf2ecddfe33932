// Stands in for the application in the relaunch test. Started with "--relaunch" it writes its process
// id to "<YV_RELAUNCH_PROBE_FILE>.old" and relaunches itself; started without arguments (as the
// relaunch does) it writes its parent's id and its argument count to YV_RELAUNCH_PROBE_FILE.
#include "app/foundation/YVRelaunch.h"
#include "platform/dispatch/SharedWorkEnd.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    const char* file = std::getenv("YV_RELAUNCH_PROBE_FILE");
    if (!file)
        return 2;
    if (argc > 1 && std::string(argv[1]) == "--relaunch") {
        std::ofstream(std::string(file) + ".old") << getpid() << "\n";
        YVRelaunch::relaunch(YVRelaunch::currentExecutablePath());
        return 3; // the relaunch did not happen
    }
    std::ofstream(file) << getppid() << " " << argc << "\n";
    return 0;
}
