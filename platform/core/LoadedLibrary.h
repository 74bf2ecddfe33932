#pragma once

#include <optional>
#include <string>

namespace platform {

// A shared library opened on its first need instead of linked. A linked library is loaded at every start, its
// symbol tables read and its pages mapped, also by the runs (the headless program) that never call it.
// It stays loaded to the end of the process: libraries of GLib's kind register types that cannot go away.
class LoadedLibrary
{
public:
    // Opens the library by its name with the major version ("libzip.so.4"), resolving all its calls now.
    explicit LoadedLibrary(const char* name);
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    bool isLoaded() const { return handle_ != nullptr; }
    // Why the library or a call was not found, from the loader.
    const std::string& error() const { return error_; }

    // Points `function` at the library's call `name`; false when the library or the call is missing.
    template <typename Function> bool find(const char* name, Function& function)
    {
        function = reinterpret_cast<Function>(symbol(name));
        return function != nullptr;
    }

private:
    void* symbol(const char* name);

    void* handle_ = nullptr;
    std::string error_;
};

// A library's table of calls, made once by `Calls::load()` (none when the library or a call is missing) and
// kept to the end of the process; none when it could not be made.
template <typename Calls> const Calls* loadedCalls()
{
    static const std::optional<Calls> calls = Calls::load();
    return calls ? &*calls : nullptr;
}

} // namespace platform
