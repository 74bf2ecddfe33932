// The other process of the channel tests: a listener, an observer, or a sender that first switches to
// the unprivileged user "nobody". It talks to the test over its standard input and output.
#include "platform/channel/BroadcastObserver.h"
#include "platform/channel/BroadcastPoster.h"
#include "platform/channel/PortListener.h"
#include "platform/channel/PortSender.h"
#include "platform/dispatch/SharedWorkEnd.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace platform;

constexpr uid_t kNobody = 65534;

void say(const std::string& line)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cout << line << std::endl;
}

// Answers "<id>|<text>", "(no text)" for bytes that are not UTF-8. Id 2 answers late, id 3 kills the
// process mid-request and id 5 tells the last one-way message.
PortListener::Handler testHandler()
{
    auto lastOneWay = std::make_shared<std::string>("(none)");
    return [lastOneWay](const std::optional<std::string>& text, std::int32_t id) -> std::string {
        if (id == 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (id == 3)
            _exit(9);
        if (id == 5)
            return *lastOneWay;
        if (id == 7)
            *lastOneWay = "7|" + text.value_or("(no text)");
        return std::to_string(id) + "|" + text.value_or("(no text)");
    };
}

void waitForEndOfInput()
{
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

bool becomeNobody()
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

PeerCheck anyPeer()
{
    return [](const PeerCredentials&) { return true; };
}

} // namespace

int main(int argc, char** argv)
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    if (argc < 3)
        return 2;
    const std::string role = argv[1];
    const std::string target = argv[2];
    if (role == "listen" || role == "listen-path") {
        ListenerOptions options;
        if (role == "listen-path") {
            options.socketPath = target;
            options.mode = 0666;
        }
        auto listener = PortListener::listen(target, testHandler(), options);
        if (!listener) {
            say("error " + listener.error().message);
            return 1;
        }
        say("ready");
        waitForEndOfInput();
        return 0;
    }
    if (role == "observe") {
        auto observer = BroadcastObserver::observe(target, [](const std::string& name, const std::optional<std::string>& object) {
            say("got " + name + " " + object.value_or("(none)"));
        });
        if (!observer) {
            say("error " + observer.error().message);
            return 1;
        }
        say("ready " + observer.value()->socketPath());
        waitForEndOfInput();
        return 0;
    }
    if (role == "nobody-send" && argc == 3) {
        if (!becomeNobody())
            return 3;
        auto sender = PortSender::lookup("peer", SenderOptions{anyPeer(), target});
        if (!sender) {
            say(std::string("status ") + channelStatusName(sender.status()));
            return 0;
        }
        auto reply = sender.value()->send("from nobody", 1, std::chrono::seconds(2));
        say(std::string("status ") + channelStatusName(reply.status));
        return 0;
    }
    if (role == "nobody-post" && argc == 4) {
        if (!becomeNobody())
            return 3;
        BroadcastOptions options;
        options.folder = target;
        options.peerCheck = anyPeer();
        const std::size_t found = BroadcastPoster::post(argv[3], std::string("from nobody"), options);
        BroadcastPoster::waitUntilDelivered(std::chrono::seconds(2));
        say("posted " + std::to_string(found));
        return 0;
    }
    return 2;
}
