/*
 * Compares a JSON object's entries with a list of permitted fields and stops at the first one that
 * does not fit.
 */
#include "app/synctree/YVArchiveShape.h"

#include <nlohmann/json.hpp>

namespace YVArchiveShape {

// Only keys that are present are checked, so a missing field passes and an empty object matches
// any list.
bool matches(const nlohmann::json& coder, std::initializer_list<Field> fields)
{
    if (!coder.is_object())
        return false;
    for (const auto& [key, value] : coder.items()) {
        const Field* field = nullptr;
        for (const Field& candidate : fields)
            if (candidate.key == key)
                field = &candidate;
        // A key outside the list rejects the whole record.
        if (field == nullptr)
            return false;
        bool fits = false;
        switch (field->kind) {
        case Kind::Boolean:
            fits = value.is_boolean() || value.is_number_integer();
            break;
        case Kind::Integer:
            // Signed and unsigned integers pass; 3.0 is stored as a float and does not.
            fits = value.is_number_integer();
            break;
        case Kind::Text:
            fits = value.is_string();
            break;
        case Kind::Object:
            fits = value.is_object();
            break;
        }
        if (!fits)
            return false;
    }
    return true;
}

} // namespace YVArchiveShape
