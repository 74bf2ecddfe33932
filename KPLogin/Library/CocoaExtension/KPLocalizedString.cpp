#include "KPLogin/Library/CocoaExtension/KPLocalizedString.h"

#include "KPLogin/Controller/KPLog.h"
#include "KPLogin/Controller/KPLoginManager.h"

#include <map>
#include <string_view>

namespace {

constexpr std::string_view kProductPlaceholder = "%$@";

using Table = std::map<std::string_view, std::string_view>;

// The framework's string tables, one per language ("en", "ko", "zh-Hans", "zh-Hant", "ja"); they grow with the
// windows that show texts.
const Table& tableOf(Language language)
{
    static const Table english{
        {"login_fail_network", "Cannot reach %$@. Check the network connection."},
    };
    static const Table korean{
        {"login_fail_network", "%$@에 연결할 수 없습니다. 네트워크 연결을 확인하세요."},
    };
    static const Table chineseSimple{
        {"login_fail_network", "无法连接到 %$@。请检查网络连接。"},
    };
    static const Table chineseTradition{
        {"login_fail_network", "無法連線到 %$@。請檢查網路連線。"},
    };
    static const Table japanese{
        {"login_fail_network", "%$@ に接続できません。ネットワーク接続を確認してください。"},
    };
    switch (language) {
    case Language::korean:
        return korean;
    case Language::chineseSimple:
        return chineseSimple;
    case Language::chineseTradition:
        return chineseTradition;
    case Language::japanese:
        return japanese;
    case Language::english:
        break;
    }
    return english;
}

std::string withProductName(std::string text, std::string_view product)
{
    for (std::size_t at = text.find(kProductPlaceholder); at != std::string::npos;
         at = text.find(kProductPlaceholder, at + product.size()))
        text.replace(at, kProductPlaceholder.size(), product);
    return text;
}

} // namespace

std::string localizedString(const std::string& key)
{
    KPLoginManager& manager = KPLoginManager::shared();
    if (const auto delegate = manager.loginDelegate.lock()) {
        const std::optional<std::string> text = delegate->localizedString(key);
        if (text && !text->empty() && *text != key) {
            kplog::debug("[Login] get localized String for key: " + key + ", value is: " + *text);
            return *text;
        }
    }
    const auto& config = manager.config();
    const std::string_view product = productName(config ? config->targetType : TargetType::kaltoPemra);
    const Table& table = tableOf(config ? config->language : Language::english);
    const auto found = table.find(key);
    return withProductName(found == table.end() ? key : std::string(found->second), product);
}
