#include "app/database/YVDBText.h"

#include "app/foundation/YVUnicodeText.h"

#include <cstdint>

namespace {

bool isAscii(std::string_view text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text)
{
    static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        uint32_t code = lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace

std::string YVDBText::nfd(std::string_view text)
{
    if (isAscii(text) || !isValidUtf8(text))
        return std::string(text);
    return YVUnicodeText::decomposed(text);
}

std::string YVDBText::likeChildrenPattern(std::string_view path)
{
    std::string pattern;
    pattern.reserve(path.size() + 8);
    for (char c : path) {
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
    if (!rest.empty() && !rest.starts_with('/') && !oldBase.ends_with('/'))
        return std::nullopt;
    if (!YVUnicodeText::equalIgnoringCase(path.substr(0, oldBase.size()), oldBase))
        return std::nullopt;
    std::string result(newBase);
    result.append(rest);
    return result;
}
