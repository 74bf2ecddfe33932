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

    // The installed monitor; none until the application (or a test) installs one.
    static Reachability* shared();
    // Not owned; nullptr removes it.
    static void setShared(Reachability* monitor);
};

} // namespace platform
