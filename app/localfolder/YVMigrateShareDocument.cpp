/*
 * Holds the counts of a migration and pushes bar and label changes to the view when one is
 * attached. The setters move the bar but leave the label alone, so updateMigrateProgress() has to
 * follow them. Values set while no view is attached are kept here and not replayed when one
 * arrives.
 */
#include "app/localfolder/YVMigrateShareDocument.h"

#include "app/foundation/YVDevice.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

std::string YVMigrateShareDocument::displayName() const
{
    return YVDevice::sharedDevice().localizedProductName();
}

void YVMigrateShareDocument::setTotalCount(double totalCount)
{
    // The negated test turns NaN away along with 0 and negative numbers.
    if (!(totalCount > 0))
        return;
    totalCount_ = totalCount;
    progressMaximum_ = totalCount;
    if (view_) {
        view_->setProgressMaximum(totalCount);
        view_->startProgressAnimation();
    }
}

void YVMigrateShareDocument::setCompleteCount(double completeCount)
{
    if (!(completeCount > 0))
        return;
    completeCount_ = completeCount;
    progressValue_ = completeCount;
    if (view_)
        view_->setProgressValue(completeCount);
}

void YVMigrateShareDocument::updateMigrateProgress()
{
    // A total is needed first, as it is the divisor below.
    if (!(totalCount_ > 0) || completeCount_ < 0)
        return;
    // Multiplied first: 29 / 100 * 100 is 28.999... in doubles and would show 28%.
    const auto percent = static_cast<std::int64_t>(std::trunc(completeCount_ * 100 / totalCount_));
    progressText_ = fmt::format("{}%", percent);
    if (view_)
        view_->setProgressText(progressText_);
}
