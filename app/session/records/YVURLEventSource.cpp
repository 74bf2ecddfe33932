/*
 * Passes URL texts from the one who receives them to a single registered handler, shared through
 * one process-wide instance.
 */
#include "app/session/records/YVURLEventSource.h"

#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"

YVURLEventSource& YVURLEventSource::shared()
{
    static platform::NoDestructor<YVURLEventSource> source;
    return *source;
}

void YVURLEventSource::setHandler(Handler handler)
{
    handler_ = std::move(handler);
    YVLogInfo(YVLogCategoryLogin, "get-URL handler registered");
}

bool YVURLEventSource::hasHandler() const
{
    return static_cast<bool>(handler_);
}

void YVURLEventSource::deliver(const std::string& text)
{
    // Texts are not queued, so the handler must be set before the first delivery.
    if (!handler_) {
        YVLogInfo(YVLogCategoryLogin, "get-URL event dropped: no handler");
        return;
    }
    handler_(text);
}
