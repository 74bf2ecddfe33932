#pragma once

#include <string>

// A random (version 4) UUID in upper-case text, as the library's session, install and device ids are written.
std::string vantorRandomUuid();
