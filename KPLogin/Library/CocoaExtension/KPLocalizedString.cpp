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
        {"login_error_server_error", "A server error occurred. Try again later."},
        {"login_ssl_domain_error", "A secure connection to %$@ could not be made."},
        {"login_error_invalid_account", "Enter a valid e-mail address or phone number."},
        {"login_error_invalid_account_qob", "Enter a valid %$@ account."},
        {"welogin_search_account_error", "No account was found for this address."},
        {"welogin_search_phone_error", "No account was found for this phone number."},
        {"login_error_blank_account", "Enter your account."},
    };
    static const Table korean{
        {"login_fail_network", "%$@에 연결할 수 없습니다. 네트워크 연결을 확인하세요."},
        {"login_error_server_error", "서버 오류가 발생했습니다. 잠시 후 다시 시도하세요."},
        {"login_ssl_domain_error", "%$@에 안전하게 연결할 수 없습니다."},
        {"login_error_invalid_account", "올바른 이메일 주소나 전화번호를 입력하세요."},
        {"login_error_invalid_account_qob", "올바른 %$@ 계정을 입력하세요."},
        {"welogin_search_account_error", "이 주소의 계정을 찾을 수 없습니다."},
        {"welogin_search_phone_error", "이 전화번호의 계정을 찾을 수 없습니다."},
        {"login_error_blank_account", "계정을 입력하세요."},
    };
    static const Table chineseSimple{
        {"login_fail_network", "无法连接到 %$@。请检查网络连接。"},
        {"login_error_server_error", "服务器出错，请稍后再试。"},
        {"login_ssl_domain_error", "无法与 %$@ 建立安全连接。"},
        {"login_error_invalid_account", "请输入有效的电子邮件地址或电话号码。"},
        {"login_error_invalid_account_qob", "请输入有效的 %$@ 账号。"},
        {"welogin_search_account_error", "找不到此地址的账号。"},
        {"welogin_search_phone_error", "找不到此电话号码的账号。"},
        {"login_error_blank_account", "请输入账号。"},
    };
    static const Table chineseTradition{
        {"login_fail_network", "無法連線到 %$@。請檢查網路連線。"},
        {"login_error_server_error", "伺服器發生錯誤，請稍後再試。"},
        {"login_ssl_domain_error", "無法與 %$@ 建立安全連線。"},
        {"login_error_invalid_account", "請輸入有效的電子郵件地址或電話號碼。"},
        {"login_error_invalid_account_qob", "請輸入有效的 %$@ 帳號。"},
        {"welogin_search_account_error", "找不到此地址的帳號。"},
        {"welogin_search_phone_error", "找不到此電話號碼的帳號。"},
        {"login_error_blank_account", "請輸入帳號。"},
    };
    static const Table japanese{
        {"login_fail_network", "%$@ に接続できません。ネットワーク接続を確認してください。"},
        {"login_error_server_error", "サーバーエラーが発生しました。しばらくしてからもう一度お試しください。"},
        {"login_ssl_domain_error", "%$@ に安全に接続できませんでした。"},
        {"login_error_invalid_account", "有効なメールアドレスまたは電話番号を入力してください。"},
        {"login_error_invalid_account_qob", "有効な %$@ アカウントを入力してください。"},
        {"welogin_search_account_error", "このアドレスのアカウントが見つかりません。"},
        {"welogin_search_phone_error", "この電話番号のアカウントが見つかりません。"},
        {"login_error_blank_account", "アカウントを入力してください。"},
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
