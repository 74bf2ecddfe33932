#pragma once

#include <memory>
#include <utility>
#include <vector>

// A subscription: while the token lives, the subscriber is called; dropping it unsubscribes.
using Disposable = std::shared_ptr<void>;

// Keeps subscriptions for as long as their owner lives. Main queue only.
class DisposeBag
{
public:
    void insert(Disposable disposable) { disposables_.push_back(std::move(disposable)); }
    void clear() { disposables_.clear(); }
    bool empty() const { return disposables_.empty(); }

private:
    std::vector<Disposable> disposables_;
};
