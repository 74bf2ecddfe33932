#pragma once

#include <new>
#include <utility>

namespace platform {

// Holds a process-lifetime shared instance that is never destroyed. Worker and timer threads may
// still reach shared instances while the process exits; destroying them at exit would race with those.
template <typename T>
class NoDestructor
{
public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args)
    {
        new (storage_) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    T* operator->() { return &get(); }
    T& operator*() { return get(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace platform
