#pragma once

#include <string>

// Why a push payload could not be read into a push record. The payload readers give only decodingError;
// the reason names the rule that failed, never the payload's content.
struct YVMappingError
{
    enum Kind { noData, decodingError, unknown };

    Kind kind = decodingError;
    std::string reason;

    // "decodingError(<reason>)".
    std::string description() const;
};
