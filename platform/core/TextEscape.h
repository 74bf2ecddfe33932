#pragma once

#include <string>
#include <string_view>

// Text that came from outside (a path, a URL, a server's answer) made safe for one line of a log or of the
// program's output: control characters (C0, DEL and C1), backslashes and bytes that are no UTF-8 are written as
// escapes ("\n", "\t", "\\", else "\xhh"), so such text can never end a line, forge one or steer a terminal.
namespace platform::text {

// Whether escapeControls() would change the text.
bool needsEscape(std::string_view text);
std::string escapeControls(std::string_view text);

} // namespace platform::text
