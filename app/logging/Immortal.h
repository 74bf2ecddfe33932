#pragma once

#include <utility>

// Holds a process-wide object that is never destroyed. Threads may still log while the process exits,
// after static objects have started to go; the log's own objects must not be among them.
template <typename T> union Immortal {
    template <typename... Args> explicit Immortal(Args&&... args) : value(std::forward<Args>(args)...) {}
    ~Immortal() {}
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;

    T value;
};
