#pragma once

#include <mutex>

// The guard of a node's text and record fields: one of a small pool of striped mutexes chosen by the
// node's address, so a node costs no lock of its own. Held only while a field is copied in or out.
namespace YVNodeLocks {

std::mutex& forNode(const void* node);

} // namespace YVNodeLocks
