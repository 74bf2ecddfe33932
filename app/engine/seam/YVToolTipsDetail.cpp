/*
 * Builds the record by moving both strings into the aggregate, following its field order.
 */
#include "app/engine/seam/YVToolTipsDetail.h"

#include <utility>

YVToolTipsDetail YVToolTipsDetail::tooltipsWithUser(std::string user, std::string withSourceName,
                                                    std::int32_t withAction)
{
    return YVToolTipsDetail{std::move(user), std::move(withSourceName), withAction};
}
