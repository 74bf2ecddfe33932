/*
 * Turns one JSON object into a notice and derives texts from it, such as the detail address and
 * the read id. NoticeReader keeps the first error and later reads then return at once, so decode
 * can name the keys in a row and look for an error once at the end. Doubles and the popup type
 * have their own read overloads; other types go through YVRecordDecoder::decodeValue.
 */
#include "app/rest/YVNoticeModel.h"

#include "app/foundation/YVDevice.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace {

using nlohmann::json;

// "notices" and "title" give "notices.title"; with an empty path the key stands alone, without a
// leading dot.
std::string memberPath(const std::string& path, std::string_view key)
{
    std::string member = path;
    if (!member.empty())
        member.append(".");
    member.append(key);
    return member;
}

// Reads the notice's keys in the service's order; the first failure is kept and ends the reading.
class NoticeReader
{
public:
    // The JSON object is held by reference and must outlive the reader; decode has already checked
    // that it is an object.
    NoticeReader(const json& object, std::string path) : object_(object), path_(std::move(path)) {}

    const std::optional<YVError>& error() const { return error_; }

    template <class T> void required(std::string_view key, T& field)
    {
        if (error_)
            return;
        const auto it = object_.find(key);
        if (it == object_.end()) {
            error_ = YVRecordDecoder::makeError(YVDecodingErrorKeyNotFound, memberPath(path_, key), "a missing key");
            return;
        }
        if (it->is_null()) {
            error_ = YVRecordDecoder::makeError(YVDecodingErrorValueNotFound, memberPath(path_, key), "a null value");
            return;
        }
        read(*it, memberPath(path_, key), field);
    }

    // An absent or null key leaves the field as it was, without an error. A present value of the
    // wrong type still fails the notice.
    template <class T> void optional(std::string_view key, std::optional<T>& field)
    {
        if (error_)
            return;
        const auto it = object_.find(key);
        if (it == object_.end() || it->is_null())
            return;
        // Read into a local first, so the field stays untouched when the read fails.
        T value{};
        if (read(*it, memberPath(path_, key), value))
            field = std::move(value);
    }

private:
    // Whole and fractional JSON numbers both pass: 5 is read as 5.0.
    bool read(const json& value, const std::string& path, double& field)
    {
        if (!value.is_number())
            return mismatch(path, "a number");
        field = value.get<double>();
        return true;
    }

    bool read(const json& value, const std::string& path, YVNoticePopupType& field)
    {
        std::int64_t raw = 0;
        if (!read(value, path, raw))
            return false;
        // Checked before the cast, so the enum holds one of its named values; 3 is reported as
        // corrupted data, not as a type mismatch.
        if (raw < 0 || raw > 2) {
            error_ = YVRecordDecoder::makeError(YVDecodingErrorDataCorrupted, path, "a popup type outside 0 to 2");
            return false;
        }
        field = static_cast<YVNoticePopupType>(raw);
        return true;
    }

    // Overload resolution prefers the two non-template reads on an exact match, so this one gets
    // the remaining types.
    template <class T> bool read(const json& value, const std::string& path, T& field)
    {
        auto decoded = YVRecordDecoder::decodeValue<T>(value, path);
        if (!decoded.ok()) {
            error_ = decoded.error();
            return false;
        }
        field = std::move(decoded).value();
        return true;
    }

    // Returns false so that a read can record the error and leave in one statement.
    bool mismatch(const std::string& path, std::string_view expected)
    {
        error_ = YVRecordDecoder::makeError(YVDecodingErrorTypeMismatch, path, std::string("expected ") += expected);
        return false;
    }

    const json& object_;
    std::string path_;
    std::optional<YVError> error_;
};

} // namespace

YVDecoded<YVNoticeModel> YVNoticeModel::decode(const nlohmann::json& value, const std::string& path)
{
    if (!value.is_object())
        return YVRecordDecoder::makeError(YVDecodingErrorTypeMismatch, path, "expected an object");
    YVNoticeModel notice;
    NoticeReader reader(value, path);
    // The order decides which error is reported: with both startTime and noticeUuid missing,
    // startTime is named.
    reader.required("startTime", notice.startT_);
    reader.required("endTime", notice.endT_);
    reader.required("noticeUuid", notice.noticeUuid_);
    reader.optional("title", notice.title_);
    reader.required("detailUrl", notice.detailUrl_);
    reader.optional("downloadLinkUrl", notice.downloadLinkUrl_);
    reader.optional("downloadLinkUrlBackup", notice.downloadLinkUrlBackup_);
    reader.required("updateTime", notice.updateTime_);
    reader.optional("popupContent", notice.popupContent_);
    reader.required("popupType", notice.popupType_);
    reader.required("activeStatus", notice.activeStatus_);
    reader.required("processStatus", notice.processStatus_);
    reader.required("curServerTime", notice.curServerTime_);
    reader.optional("updateVersion", notice.updateVersion_);
    reader.required("noticeType", notice.noticeType_);
    reader.optional("updateCondition", notice.updateCondition_);
    reader.optional("callApiTimes", notice.callApiTimes_);
    if (reader.error())
        return *reader.error();
    return notice;
}

std::string YVNoticeModel::noticeDetailUrl() const
{
    std::string url = detailUrl_;
    url.append("?noticeUuid=");
    url.append(noticeUuid_);
    url.append("&language=");
    url.append(YVDevice::sharedDevice().systemLanguage());
    url.append("&os=dmac");
    return url;
}

// The update time is part of the id, so a notice whose time changes gets a new one: "a" with time
// 5 gives "a-5.0".
std::string YVNoticeModel::readId() const
{
    std::string id = noticeUuid_;
    id.append("-");
    id.append(shortestNumberText(updateTime_));
    return id;
}

std::string YVNoticeModel::shortestNumberText(double value)
{
    // Plain digits up to 2^53, where every whole number is exact; the shortest form beyond.
    constexpr double kPlainLimit = 9007199254740992.0;
    // Fixed form can be long for tiny values: 5e-324 takes 326 characters. The buffer covers that,
    // so the result's error code is not looked at.
    char buffer[400];
    const auto format =
        std::isfinite(value) && std::fabs(value) < kPlainLimit ? std::chars_format::fixed : std::chars_format::general;
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, format).ptr;
    std::string text(buffer, end);
    // 5 becomes "5.0", while "0.5" and "1e+300" stay as they are. Infinity and NaN contain neither
    // mark, hence the separate finite test.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos)
        text.append(".0");
    return text;
}
