/*
 * Maps store state numbers to string literals, so the returned pointer stays valid for the whole
 * run and must not be freed.
 */
#include "app/synctree/YVEnumConverter.h"

const char* YVEnumConverter::stringFromStoreState(std::int64_t storeState)
{
    switch (storeState) {
    case 1:
        return "Online";
    case 2:
        return "Cache";
    case 3:
        return "Local";
    default:
        return "None";
    }
}
