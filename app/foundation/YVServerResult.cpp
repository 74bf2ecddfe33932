/*
 * Stores a server call's code together with its decoded JSON answer, which sits behind a pointer
 * because the header only forward-declares the JSON type. Copies duplicate the answer, while moves
 * hand the pointer over and leave the source without one, so reads go through result(), which
 * copes with that.
 */
#include "app/foundation/YVServerResult.h"

#include "app/foundation/YVObjectAnnotation.h"

namespace {

using Annotation = YVObjectAnnotation;
const YVRecordProperty<YVServerResult> kServerResultProperties[] = {
    Annotation::property<YVServerResult, &YVServerResult::resultCode, &YVServerResult::setResultCode>("resultCode"),
    Annotation::property<YVServerResult, &YVServerResult::result, &YVServerResult::setResult>("result"),
};

} // namespace

std::span<const YVRecordProperty<YVServerResult>> YVServerResult::declaredProperties()
{
    return kServerResultProperties;
}

YVServerResult::YVServerResult() : result_(std::make_unique<nlohmann::json>()) {}

YVServerResult::~YVServerResult() = default;

YVServerResult::YVServerResult(const YVServerResult& other)
    : resultCode_(other.resultCode_), result_(std::make_unique<nlohmann::json>(other.result()))
{
}

YVServerResult& YVServerResult::operator=(const YVServerResult& other)
{
    if (this != &other) {
        resultCode_ = other.resultCode_;
        result_ = std::make_unique<nlohmann::json>(other.result());
    }
    return *this;
}

YVServerResult::YVServerResult(YVServerResult&& other) noexcept = default;
YVServerResult& YVServerResult::operator=(YVServerResult&& other) noexcept = default;

// A moved-from object has no JSON, so it reads as the shared null value. Copying such an object
// through this call gives JSON null.
const nlohmann::json& YVServerResult::result() const
{
    static const nlohmann::json none;
    return result_ ? *result_ : none;
}

void YVServerResult::setResult(nlohmann::json result)
{
    result_ = std::make_unique<nlohmann::json>(std::move(result));
}
