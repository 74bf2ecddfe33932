#pragma once

// The formats the document viewer shows: the whole answer's body {"items": [text, ...]}, no envelope.
// Decoded strictly ("items" required, a list of texts); encodes back under the same single key.

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

class YVDocumentViewer
{
public:
    static YVDecoded<YVDocumentViewer> decode(const nlohmann::json& value, const std::string& path = {});
    nlohmann::json encode() const;

    const std::vector<std::string>& items() const { return items_; }

private:
    YVDocumentViewer() = default;

    std::vector<std::string> items_;
};
