#pragma once

#include <cstdint>

// Where an item's content is kept. Stored in the database rows: the numbers must not change.
enum class YVStoreState : std::int64_t {
    Online = 1, // placeholder only; the content is on the server
    Cache = 2,  // a downloaded copy that the storage saver may free
    Local = 3,  // kept on disk by the user's choice
    kYVStoreCache = Cache,
};
