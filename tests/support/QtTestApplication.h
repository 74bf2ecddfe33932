#pragma once

#include <QApplication>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace yvtest {

// One application for a test program, made before the first test (offscreen unless the caller chose a platform)
// and gone before the toolkit's own statics. Register it once per program:
//   const auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new yvtest::QtTestApplication("name"));
class QtTestApplication final : public ::testing::Environment
{
public:
    explicit QtTestApplication(std::string programName) : name_(std::move(programName)) {}

    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        application_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { application_.reset(); }

private:
    std::string name_;
    int argc_ = 1;
    char* argv_[2] = {name_.data(), nullptr};
    std::unique_ptr<QApplication> application_;
};

} // namespace yvtest
