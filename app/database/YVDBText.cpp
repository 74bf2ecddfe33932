/*
 * Converts text to NFD, escapes paths for LIKE and swaps path prefixes, with no state kept between
 * calls.
 */
#include "app/database/YVDBText.h"

#include "app/foundation/YVUnicodeText.h"

#include <cstdint>

bool YVDBText::isAscii(std::string_view text)
{
    return YVUnicodeText::isPlainAscii(text);
}

void YVDBText::assignNfd(std::string& to, std::string_view text)
{
    if (isAscii(text) || !YVUnicodeText::isValidUTF8(text))
        to.assign(text);
    else
        to = YVUnicodeText::decomposed(text);
}

std::string YVDBText::nfd(std::string_view text)
{
    std::string decomposed;
    assignNfd(decomposed, text);
    return decomposed;
}

std::string YVDBText::likeChildrenPattern(std::string_view path)
{
    std::string pattern;
    pattern.reserve(path.size() + 8);
    for (char c : path) {
        // The escape character has to be escaped as well; a path a_b becomes a\_b/%, so its
        // underscore matches only an underscore.
        if (c == '\\' || c == '%' || c == '_')
            pattern.push_back('\\');
        pattern.push_back(c);
    }
    pattern += "/%";
    return pattern;
}

std::optional<std::string> YVDBText::rebase(std::string_view path, std::string_view oldBase, std::string_view newBase)
{
    if (path.size() < oldBase.size())
        return std::nullopt;
    const std::string_view rest = path.substr(oldBase.size());
    // Keeps the base /a/b from claiming /a/bc, whose rest is "c". A base that ends in a slash
    // already stops at a boundary, so its rest may start with a name.
    if (!rest.empty() && !rest.starts_with('/') && !oldBase.ends_with('/'))
        return std::nullopt;
    if (!YVUnicodeText::equalIgnoringCase(path.substr(0, oldBase.size()), oldBase))
        return std::nullopt;
    std::string result(newBase);
    result.append(rest);
    return result;
}
