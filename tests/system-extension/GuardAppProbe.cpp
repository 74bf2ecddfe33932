// The application's side in the guard tests: sends a message through the application's own connector.
// Copied to two places, it is once an allowed program and once not.
//   [--uid N] SOCKET ID JSON   "sent" or "no connection"

#include "app/localfolder/YVESConnector.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--uid") == 0) {
        const uid_t uid = static_cast<uid_t>(std::atoi(argv[2]));
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) {
            std::cout << "cannot change uid" << std::endl;
            return 1;
        }
        first = 3;
    }
    if (argc - first != 3) {
        std::cerr << "usage: [--uid N] SOCKET ID JSON\n";
        return 2;
    }
    YVESConnector connector(argv[first], [](const platform::PeerCredentials& peer) { return peer.uid == 0; });
    connector.connect();
    if (!connector.hasConnection()) {
        std::cout << "no connection" << std::endl;
        return 0;
    }
    connector.sendMessageToSE(argv[first + 2], std::atoi(argv[first + 1]));
    std::cout << "sent" << std::endl;
    return 0;
}
