#pragma once

// One X server and one application for a test program whose windows hold a browser engine, which needs a
// display of its own. Registered once per program as a global test environment; without Xvfb it stays not
// ready and the tests skip.

#include "tests/support/VirtualDisplay.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

namespace yvtest {

class WebEngineDisplay final : public ::testing::Environment
{
public:
    explicit WebEngineDisplay(std::string programName) : name_(std::move(programName)) {}

    void SetUp() override
    {
        display_ = std::make_unique<VirtualDisplay>("1280x1024x24");
        if (display_->name().empty())
            return;
        qputenv("DISPLAY", QByteArray::fromStdString(display_->name()));
        qputenv("QT_QPA_PLATFORM", "xcb");
        // The engine's sandbox refuses to run as root.
        if (::geteuid() == 0)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        application_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override
    {
        application_.reset();
        display_.reset();
    }
    bool ready() const { return application_ != nullptr; }

private:
    std::unique_ptr<VirtualDisplay> display_;
    std::string name_;
    int argc_ = 1;
    char* argv_[2] = {name_.data(), nullptr};
    std::unique_ptr<QApplication> application_;
};

} // namespace yvtest
