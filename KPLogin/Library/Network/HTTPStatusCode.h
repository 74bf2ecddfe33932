#pragma once

#include <string>

// The HTTP status codes the login framework knows, as the platform's table of status codes lists them.
bool isKnownHTTPStatus(long status);
bool isSuccessHTTPStatus(long status);
// The platform's short text for a status ("not found", "no content"); a text of its class for the others.
std::string localizedHTTPStatusText(long status);
