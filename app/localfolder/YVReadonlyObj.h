#pragma once

#include "app/foundation/YVBaseCoding.h"

#include <optional>
#include <string>
#include <string_view>

// The permission record of a file made read-only locally, archived in its permission attribute. The
// access-control helper reads the same record: both archive "_readonly" and "_isLockedByOther".
class YVReadonlyObj : public YVBaseCoding
{
public:
    YVReadonlyObj() = default;
    YVReadonlyObj(const YVReadonlyObj&) = default;
    YVReadonlyObj& operator=(const YVReadonlyObj&) = default;

    // "R" when read-only, the only value ever stored.
    const std::optional<std::string>& readonly() const { return readonly_; }
    void setReadonly(std::optional<std::string> value) { readonly_ = std::move(value); }
    // The file is locked by another user.
    bool isLockedByOther() const { return isLockedByOther_; }
    void setIsLockedByOther(bool value) { isLockedByOther_ = value; }

    void encodeWithCoder(nlohmann::json& coder) const override;
    void initWithCoder(const nlohmann::json& coder) override;
    // The record of an archive, or nothing (one log line) when the bytes are not of this shape.
    static std::optional<YVReadonlyObj> unarchive(std::string_view data);

private:
    std::optional<std::string> readonly_;
    bool isLockedByOther_ = false;
};
