#pragma once

#include <string>

// The one connection to the Endpoint Security extension. The program installs the real channel; until
// then the shared connector only logs what it would send.
class YVESConnector
{
public:
    virtual ~YVESConnector() = default;

    // Opens the connection when none is open.
    virtual void connect();
    // Sends the text with the id; nothing when no connection can be had.
    virtual void sendMessageToSE(const std::string& text, int msgId);

    static YVESConnector& shareInstance();
    // Installs a connector; nullptr restores the logging one. The caller keeps it alive.
    static void setShared(YVESConnector* connector);
};
