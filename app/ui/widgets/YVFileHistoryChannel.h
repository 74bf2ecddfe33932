#pragma once

#include <QJsonValue>
#include <QObject>
#include <QString>

#include <functional>

// The object the history page reaches through the web channel: every message of the page comes in as a
// name and a body and goes to the document.
class YVFileHistoryChannel final : public QObject
{
    Q_OBJECT

public:
    using Receiver = std::function<void(const QString& name, const QJsonValue& body)>;

    explicit YVFileHistoryChannel(Receiver receiver, QObject* parent = nullptr);

    Q_INVOKABLE void postMessage(const QString& name, const QJsonValue& body);

private:
    Receiver receiver_;
};
