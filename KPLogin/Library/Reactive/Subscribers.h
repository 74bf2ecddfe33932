#pragma once

#include "KPLogin/Library/Reactive/DisposeBag.h"

#include <functional>
#include <map>
#include <memory>

// The subscribers of one stream, called in the order they came. A subscriber that unsubscribes another (or
// itself) while a value is delivered is safe: delivery walks a copy. Main queue only.
template <typename... Args> class Subscribers
{
public:
    using Handler = std::function<void(const Args&...)>;

    Disposable add(Handler handler)
    {
        const int id = next_++;
        handlers_->emplace(id, std::make_shared<Handler>(std::move(handler)));
        std::weak_ptr<Map> handlers = handlers_;
        return std::shared_ptr<void>(nullptr, [handlers, id](void*) {
            if (auto alive = handlers.lock())
                alive->erase(id);
        });
    }

    void send(const Args&... values) const
    {
        const Map snapshot = *handlers_;
        for (const auto& [id, handler] : snapshot) {
            if (handlers_->contains(id))
                (*handler)(values...);
        }
    }

private:
    using Map = std::map<int, std::shared_ptr<Handler>>;
    std::shared_ptr<Map> handlers_ = std::make_shared<Map>();
    int next_ = 0;
};
