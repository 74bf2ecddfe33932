/*
 * Renders a payload reading failure as its kind's name, with any reason appended in parentheses.
 */
#include "app/session/YVMappingError.h"

std::string YVMappingError::description() const
{
    const char* name = kind == noData ? "noData" : kind == decodingError ? "decodingError" : "unknown";
    return reason.empty() ? std::string(name) : std::string(name) + "(" + reason + ")";
}
