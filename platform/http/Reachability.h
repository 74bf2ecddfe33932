#pragma once

namespace platform {

// Whether the network can be reached, as the network monitor sees it. Requests ask it only when they failed,
// to decide whether trying again makes sense.
class Reachability
{
public:
    enum class Status { Unknown, NotReachable, Reachable };

    virtual ~Reachability() = default;
    virtual Status status() const = 0;

    // The installed monitor; until the application or a test installs one, the default monitor (the machine's
    // network monitor once it exists, none before).
    static Reachability* shared();
    // Not owned. nullptr installs none: requests then never try again.
    static void setShared(Reachability* monitor);
    // Back to the default monitor.
    static void useDefault();
    // Set once by the machine's network monitor. Not owned.
    static void setDefault(Reachability* monitor);
};

} // namespace platform
