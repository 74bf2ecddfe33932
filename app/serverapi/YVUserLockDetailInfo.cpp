/*
 * Fills the lock holder's four texts from one JSON object, each by the same lookup under its key.
 */
#include "app/serverapi/YVUserLockDetailInfo.h"

#include "app/serverapi/YVAnswer.h"

#include <nlohmann/json.hpp>

YVUserLockDetailInfo::YVUserLockDetailInfo(const nlohmann::json& dictionary)
    : userID(YVAnswer::text(dictionary, "id")), type(YVAnswer::text(dictionary, "type")),
      email(YVAnswer::text(dictionary, "email")), domainId(YVAnswer::text(dictionary, "domainId"))
{
}
