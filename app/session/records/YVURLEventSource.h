#pragma once

#include <functional>
#include <string>

// Where the get-URL texts arrive that bring a single sign-on login back from the system browser. The
// application shell feeds it from its single-instance forwarding (a second launch with a URL argument);
// the login bridge registers its handler here.
class YVURLEventSource
{
public:
    using Handler = std::function<void(const std::string& text)>;

    static YVURLEventSource& shared();

    // Replaces the handler.
    void setHandler(Handler handler);
    bool hasHandler() const;
    // Hands one URL text to the handler; without one the text is dropped with a log line.
    void deliver(const std::string& text);

    YVURLEventSource() = default;
    YVURLEventSource(const YVURLEventSource&) = delete;
    YVURLEventSource& operator=(const YVURLEventSource&) = delete;

private:
    Handler handler_;
};
