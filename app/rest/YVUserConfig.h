#pragma once

// The user's service configuration.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"
#include "app/rest/YVUserConfigShare.h"
#include "app/rest/YVUserConfigUse.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

class YVUserConfig
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVUserConfig> decode(const nlohmann::json& value, const std::string& path = {});
    // The record as a dictionary: every required field, the optional ones that hold a value, nested
    // records as nested dictionaries; nothing else.
    nlohmann::json dictionary() const;

    const std::string& userId() const { return userId_; }
    std::int64_t userIdx() const { return userIdx_; }
    const std::string& cmsDomain() const { return cmsDomain_; }
    bool usePrivateFolder() const { return usePrivateFolder_; }
    bool isReadOnly() const { return isReadOnly_; }
    bool useDocIndex() const { return useDocIndex_; }
    bool useDocViewer() const { return useDocViewer_; }
    bool useMobileDownload() const { return useMobileDownload_; }
    const std::optional<std::string>& yorviSkin() const { return yorviSkin_; }
    const std::optional<std::string>& startPage() const { return startPage_; }
    bool isDormant() const { return isDormant_; }
    bool isPaidUser() const { return isPaidUser_; }
    bool usePemra() const { return usePemra_; }
    bool useVarnel() const { return useVarnel_; }
    bool isShareAgreed() const { return isShareAgreed_; }
    bool useVersion() const { return useVersion_; }
    const std::string& cmsPort() const { return cmsPort_; }
    std::int64_t resourceLocation() const { return resourceLocation_; }
    const YVUserConfigShare& share() const { return share_; }
    const std::optional<YVUserConfigUse>& serviceUse() const { return serviceUse_; }
    const std::string& storage() const { return storage_; }

private:
    YVUserConfig() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::string userId_;
    std::int64_t userIdx_{};
    std::string cmsDomain_;
    bool usePrivateFolder_{};
    bool isReadOnly_{};
    bool useDocIndex_{};
    bool useDocViewer_{};
    bool useMobileDownload_{};
    std::optional<std::string> yorviSkin_;
    std::optional<std::string> startPage_;
    bool isDormant_{};
    bool isPaidUser_{};
    bool usePemra_{};
    bool useVarnel_{};
    bool isShareAgreed_{};
    bool useVersion_{};
    std::string cmsPort_;
    std::optional<bool> useExtGroupFileTransfer_;
    std::int64_t resourceLocation_{};
    YVUserConfigShare share_;
    std::optional<YVUserConfigUse> serviceUse_;
    std::string storage_;
};
