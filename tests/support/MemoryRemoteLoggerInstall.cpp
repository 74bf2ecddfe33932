// Linked into every test program that does not build the real logger itself: the program's remote log lines stay
// in a memory logger, so no test writes a record store into the user's folders or uploads anything.
#include "tests/support/MemoryRemoteLogger.h"
