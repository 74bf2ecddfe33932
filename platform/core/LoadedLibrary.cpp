/*
 * Opens a library and looks up its calls through the dynamic loader, keeping the loader's message
 * when a step fails.
 */
#include "platform/core/LoadedLibrary.h"

#include <dlfcn.h>

namespace platform {

namespace {

std::string loaderError()
{
    // dlerror() clears its message when read, so it is read once and copied.
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown error";
}

} // namespace

LoadedLibrary::LoadedLibrary(const char* name) : handle_(::dlopen(name, RTLD_NOW | RTLD_LOCAL))
{
    if (handle_ == nullptr)
        error_ = loaderError();
}

void* LoadedLibrary::symbol(const char* name)
{
    if (handle_ == nullptr)
        return nullptr;
    void* found = ::dlsym(handle_, name);
    if (found == nullptr)
        error_ = loaderError();
    return found;
}

} // namespace platform
