/*
 * Gives root kinds their short names and builds the store's success and failure results.
 */
#include "tests/drive-service/DriveStoreTypes.h"

#include <utility>

namespace drivesvc {

const char* rootKindName(RootKind kind)
{
    switch (kind) {
    case RootKind::Personal:
        return "my";
    case RootKind::Shared:
        return "shared";
    // Both kinds yield one name, so the kind cannot be told from it.
    case RootKind::Group:
    case RootKind::Public:
        return "group";
    }
    return "my";
}

StoreResult StoreResult::success(ItemView view)
{
    StoreResult result;
    result.view = std::move(view);
    return result;
}

// The view stays empty, so check ok() before reading it.
StoreResult StoreResult::failure(int code, std::string message)
{
    StoreResult result;
    result.code = code;
    result.message = std::move(message);
    return result;
}

} // namespace drivesvc
