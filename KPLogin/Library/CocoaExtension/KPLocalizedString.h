#pragma once

#include <string>
#include <vector>

// The user-visible text of a key: the host's text when the login delegate has one (not empty, not the key),
// else the framework's own table of the configured language with "%$@" replaced by the product name, else the
// key itself (also with the product name put in).
std::string localizedString(const std::string& key);

// The keys of the framework's own tables (every language's table holds the same keys).
std::vector<std::string> localizedStringKeys();
