#pragma once

#include "platform/core/MainQueue.h"

#include <memory>

class YVGuiThreadReceiver;

// The main queue on the Qt event loop: a post is handed to the GUI thread, where the block and its captures also
// end. Make it on the GUI thread once the QApplication exists; blocks posted after the loop ended are dropped.
class YVQtMainQueue final : public platform::MainQueue
{
public:
    YVQtMainQueue();
    ~YVQtMainQueue() override;
    void post(Block block) override;
    bool isMainThread() const override;

private:
    std::unique_ptr<YVGuiThreadReceiver> receiver_;
};
