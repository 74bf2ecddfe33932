#pragma once

#include "KPLogin/Library/Reactive/Subscribers.h"

#include <functional>
#include <utility>

// Holds a current value, replays it to each new subscriber and hands on every value it accepts; it never
// fails or completes. Main queue only.
template <typename T> class ValueRelay
{
public:
    explicit ValueRelay(T initial) : value_(std::move(initial)) {}

    const T& value() const { return value_; }
    void accept(T value)
    {
        value_ = std::move(value);
        const T current = value_;
        subscribers_.send(current);
    }
    // The handler gets the current value at once, then every later one.
    [[nodiscard]] Disposable subscribe(std::function<void(const T&)> handler)
    {
        const T current = value_;
        handler(current);
        return subscribers_.add(std::move(handler));
    }

private:
    T value_;
    Subscribers<T> subscribers_;
};
