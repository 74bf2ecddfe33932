#pragma once

// The application's end of the open-with channel as the helper's tests play it.

#include "tests/e2e/OpenWithHelperEnd.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launchtest {

using Message = e2etest::OpenWithEnd::Message;
using Messages = std::vector<Message>;

// The id the helper's "launched" goes out with: its connector's first.
inline constexpr std::int32_t kLaunchedId = OpenWithConnector::kFirstMessageId;

// Records what the helper sends and answers "success"; asks the helper's port.
class ApplicationEnd : public e2etest::OpenWithEnd
{
public:
    ApplicationEnd() : OpenWithEnd(OpenWithConnector::Role::Application, "success") {}
};

// The helper's reply to one message, with or without an application end.
inline std::string askHelper(std::string_view text, std::int32_t id)
{
    return e2etest::OpenWithEnd::askPort(finder_channel::kOpenWithClientPortName, text, id);
}

} // namespace launchtest
