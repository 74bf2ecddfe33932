#pragma once

// A value or the error that took its place. The typed REST client hands every outcome back as one of
// these; the caller decides what an error means.

#include <utility>
#include <variant>

template <class T, class E> class YVExpected
{
public:
    YVExpected(T value) : content_(std::in_place_index<0>, std::move(value)) {}
    YVExpected(E error) : content_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return content_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    const T& value() const& { return std::get<0>(content_); }
    T& value() & { return std::get<0>(content_); }
    T&& value() && { return std::get<0>(std::move(content_)); }
    const T* operator->() const { return &value(); }
    const T& operator*() const& { return value(); }

    // Only when !ok().
    const E& error() const { return std::get<1>(content_); }

private:
    std::variant<T, E> content_;
};
