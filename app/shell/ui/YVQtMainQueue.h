#pragma once

#include "platform/core/MainQueue.h"

#include <memory>

class QObject;

// The main queue on the Qt event loop: a post becomes a queued call on the GUI thread. Install it once the
// QApplication exists; blocks posted after the loop ended are dropped.
class YVQtMainQueue final : public platform::MainQueue
{
public:
    YVQtMainQueue();
    ~YVQtMainQueue() override;
    void post(Block block) override;
    bool isMainThread() const override;

private:
    std::unique_ptr<QObject> context_;
};
