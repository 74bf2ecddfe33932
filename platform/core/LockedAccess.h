#pragma once

#include <mutex>
#include <utility>

// Whole-value reads and writes of a field that a mutex guards, for classes whose accessors do nothing
// else.
namespace platform {

// A copy of the value, taken while holding the mutex.
template <typename T, typename Mutex> T copyLocked(Mutex& mutex, const T& value)
{
    std::lock_guard lock(mutex);
    return value;
}

// Replaces the target with the value while holding the mutex.
template <typename T, typename U, typename Mutex> void storeLocked(Mutex& mutex, T& target, U&& value)
{
    std::lock_guard lock(mutex);
    target = std::forward<U>(value);
}

} // namespace platform
