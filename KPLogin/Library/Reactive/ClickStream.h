#pragma once

#include "KPLogin/Library/Reactive/Subscribers.h"

#include <functional>

// The clicks of one button: the view sends them, the view model subscribes. Main queue only.
class ClickStream
{
public:
    void click() const { clicks_.send(); }
    [[nodiscard]] Disposable subscribe(std::function<void()> handler) { return clicks_.add(std::move(handler)); }

private:
    Subscribers<> clicks_;
};
