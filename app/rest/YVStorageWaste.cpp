/*
 * Decodes two signed numbers into the record that YVStorage nests; on a failure finish returns the
 * error and the half-filled record is dropped.
 */
#include "app/rest/YVStorageWaste.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVStorageWaste::describe(Self& self, Visitor& visitor)
{
    visitor("cycle", self.cycle_);
    visitor("size", self.size_);
}

YVDecoded<YVStorageWaste> YVStorageWaste::decode(const nlohmann::json& value, const std::string& path)
{
    YVStorageWaste record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}
