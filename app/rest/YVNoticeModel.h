#pragma once

// One service notice as the notice service sends it. Times are milliseconds since 1970. Every property
// can be read and written: the notice manager marks notices new and the notice windows read them.
// Made by decoding (strict: a required key absent, null or of another type, or a popup type outside 0..2,
// fails the notice and the answer that holds it) or built empty with the initial values below.

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// 0: no popup; 1 and 2 ask for one (the notice manager tells them apart by the login state).
enum class YVNoticePopupType : std::int64_t {
    None = 0,
    Popup = 1,
    PopupSecond = 2,
};

class YVNoticeModel
{
public:
    YVNoticeModel() = default;

    static YVDecoded<YVNoticeModel> decode(const nlohmann::json& value, const std::string& path = {});

    const std::string& noticeUuid() const { return noticeUuid_; }
    void setNoticeUuid(std::string value) { noticeUuid_ = std::move(value); }
    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> value) { title_ = std::move(value); }
    const std::string& detailUrl() const { return detailUrl_; }
    void setDetailUrl(std::string value) { detailUrl_ = std::move(value); }
    const std::optional<std::string>& downloadLinkUrl() const { return downloadLinkUrl_; }
    void setDownloadLinkUrl(std::optional<std::string> value) { downloadLinkUrl_ = std::move(value); }
    const std::optional<std::string>& downloadLinkUrlBackup() const { return downloadLinkUrlBackup_; }
    void setDownloadLinkUrlBackup(std::optional<std::string> value) { downloadLinkUrlBackup_ = std::move(value); }
    double startT() const { return startT_; }
    void setStartT(double value) { startT_ = value; }
    double endT() const { return endT_; }
    void setEndT(double value) { endT_ = value; }
    double updateTime() const { return updateTime_; }
    void setUpdateTime(double value) { updateTime_ = value; }
    const std::optional<std::string>& popupContent() const { return popupContent_; }
    void setPopupContent(std::optional<std::string> value) { popupContent_ = std::move(value); }
    YVNoticePopupType popupType() const { return popupType_; }
    void setPopupType(YVNoticePopupType value) { popupType_ = value; }
    std::int64_t activeStatus() const { return activeStatus_; }
    void setActiveStatus(std::int64_t value) { activeStatus_ = value; }
    std::int64_t processStatus() const { return processStatus_; }
    void setProcessStatus(std::int64_t value) { processStatus_ = value; }
    double curServerTime() const { return curServerTime_; }
    void setCurServerTime(double value) { curServerTime_ = value; }
    const std::optional<std::vector<std::int64_t>>& callApiTimes() const { return callApiTimes_; }
    void setCallApiTimes(std::optional<std::vector<std::int64_t>> value) { callApiTimes_ = std::move(value); }
    const std::optional<std::string>& updateVersion() const { return updateVersion_; }
    void setUpdateVersion(std::optional<std::string> value) { updateVersion_ = std::move(value); }
    std::int64_t noticeType() const { return noticeType_; }
    void setNoticeType(std::int64_t value) { noticeType_ = value; }
    const std::optional<std::int64_t>& updateCondition() const { return updateCondition_; }
    void setUpdateCondition(std::optional<std::int64_t> value) { updateCondition_ = value; }
    bool isNewNotice() const { return isNewNotice_; }
    void setIsNewNotice(bool value) { isNewNotice_ = value; }

    // Seconds since 1970.
    double startTime() const { return startT_ / 1000.0; }
    double endTime() const { return endT_ / 1000.0; }
    // An update the user cannot decline.
    bool forceUpdate() const { return updateCondition_ && *updateCondition_ == 1; }
    bool isUpdateNotice() const { return noticeType_ == 2 || noticeType_ == 4; }
    // The detail page for this notice in the device's interface language.
    std::string noticeDetailUrl() const;
    // "<noticeUuid>-<updateTime>", the time in its shortest exact decimal form with ".0" when whole.
    std::string readId() const;

    // The shortest decimal text that reads back to `value`, ".0" appended to whole numbers.
    static std::string shortestNumberText(double value);

private:
    std::string noticeUuid_;
    std::optional<std::string> title_;
    std::string detailUrl_;
    std::optional<std::string> downloadLinkUrl_;
    std::optional<std::string> downloadLinkUrlBackup_;
    double startT_ = 0;
    double endT_ = 0;
    double updateTime_ = 0;
    std::optional<std::string> popupContent_;
    YVNoticePopupType popupType_ = YVNoticePopupType::Popup;
    std::int64_t activeStatus_ = 0;
    std::int64_t processStatus_ = 0;
    double curServerTime_ = 0;
    std::optional<std::vector<std::int64_t>> callApiTimes_;
    std::optional<std::string> updateVersion_;
    std::int64_t noticeType_ = 0;
    std::optional<std::int64_t> updateCondition_;
    bool isNewNotice_ = false;
};
