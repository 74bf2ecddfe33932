/*
 * Picks the log word by variant position, so the cases must follow the alternatives' declared
 * order.
 */
#include "KPLogin/Struct/Account.h"

std::string_view Account::logValue() const
{
    switch (value.index()) {
    case 0:
        return "phone";
    case 1:
        return "email";
    case 2:
        return "kaltoEmail";
    default:
        return "calveroEmail";
    }
}
