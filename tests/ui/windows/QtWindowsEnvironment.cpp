// One application for the windows' test program, offscreen.
#include "tests/support/QtTestApplication.h"

namespace {

const auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new yvtest::QtTestApplication("test_ui_windows"));

} // namespace
