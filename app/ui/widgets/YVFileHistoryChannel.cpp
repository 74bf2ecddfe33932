/*
 * Forwards each message the page posts, name and body unchanged, to the receiver; an empty
 * receiver drops it.
 */
#include "app/ui/widgets/YVFileHistoryChannel.h"

YVFileHistoryChannel::YVFileHistoryChannel(Receiver receiver, QObject* parent)
    : QObject(parent), receiver_(std::move(receiver))
{
}

void YVFileHistoryChannel::postMessage(const QString& name, const QJsonValue& body)
{
    if (receiver_)
        receiver_(name, body);
}
