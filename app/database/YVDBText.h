#pragma once

// Text rules of the database: paths and names are stored decomposed (NFD), prefix lookups use LIKE
// patterns whose path part stands for itself, and folder moves replace a path prefix without regard
// to case.

#include <optional>
#include <string>
#include <string_view>

class YVDBText
{
public:
    // Unicode canonical decomposition. Text that is not valid UTF-8 comes back unchanged: names on
    // disk are bytes, and replacing a byte would make a row that matches no item.
    static std::string nfd(std::string_view text);
    // nfd(text) into `to`, in its room when the text is its own decomposed form: a record read again and
    // again keeps its strings' buffers.
    static void assignNfd(std::string& to, std::string_view text);
    // ASCII text is its own decomposed form.
    static bool isAscii(std::string_view text);
    // The LIKE pattern "<path>/%" with "\", "%" and "_" of the path escaped by "\" (use ESCAPE '\').
    static std::string likeChildrenPattern(std::string_view path);
    // `path` with its leading `oldBase` (matched without regard to case) replaced by `newBase`; nullopt
    // when `path` does not begin with `oldBase` at a path boundary.
    static std::optional<std::string> rebase(std::string_view path, std::string_view oldBase, std::string_view newBase);
};
