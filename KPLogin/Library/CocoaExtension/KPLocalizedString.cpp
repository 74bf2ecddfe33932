/*
 * Finds the text to show for a key, letting the host application override the built-in wording.
 * localizedString asks the login delegate first, then takes the table of the configured language
 * and puts the product name into the result. A key found nowhere is returned as the text, which
 * lets callers pass ready-made messages through the same path. The tables are constant once built;
 * the delegate and the configuration are read from the shared KPLoginManager on each call, so a
 * change of language takes effect with the next lookup.
 */
#include "KPLogin/Library/CocoaExtension/KPLocalizedString.h"

#include "KPLogin/Controller/KPLog.h"
#include "KPLogin/Controller/KPLoginManager.h"

#include <map>
#include <string_view>

namespace {

// Differs from the "%@" in agree_jp_terms_policy by the "$". The search for this marker does not
// match "%@", so those two places are still in the returned text.
constexpr std::string_view kProductPlaceholder = "%$@";

using Table = std::map<std::string_view, std::string_view>;

// The framework's string tables, one per language ("en", "ko", "zh-Hans", "zh-Hant", "ja"); they grow with the
// windows that show texts.
const Table& tableOf(Language language)
{
    // The five tables are function-local statics declared ahead of the switch, so the first call
    // builds all of them, whichever language it asks for. They last until the program ends, which
    // makes the returned reference and the views of the literals valid for callers to keep. A new
    // key has to be added to every table: a lookup does not fall back from another language to
    // English, it shows the bare key. A key listed twice would silently keep only one of its
    // texts.
    static const Table english{
        {"login_fail_network", "Cannot reach %$@. Check the network connection."},
        {"login_error_server_error", "A server error occurred. Try again later."},
        {"login_ssl_domain_error", "A secure connection to %$@ could not be made."},
        {"login_error_invalid_account", "Enter a valid e-mail address or phone number."},
        {"login_error_invalid_account_qob", "Enter a valid %$@ account."},
        {"welogin_search_account_error", "No account was found for this address."},
        {"welogin_search_phone_error", "No account was found for this phone number."},
        {"login_error_blank_account", "Enter your account."},
        // The login window's texts.
        {"login_start", "Log in"},
        {"btn_ok", "OK"},
        {"btn_cancel", "Cancel"},
        {"com_login_field", "E-mail or phone number"},
        {"login_account_placeholder_qob", "%$@ account"},
        {"com_login_title", "Log in with your work account"},
        {"com_login_title_qob", "Log in to %$@"},
        {"com_login_recent_phone", "Recently used phone number"},
        {"com_login_recent_kalto", "Recently used Kalto account"},
        {"com_login_recent_calvero", "Recently used Calvero account"},
        {"login_kaltologin_btn", "Log in with Kalto"},
        {"login_calveroid_btn", "Log in with Calvero ID"},
        {"login_kaltologin_or", "or"},
        {"com_login_findId", "Find your ID"},
        {"login_switch_account", "Use another account"},
        {"sso_browser_btn1", "Open the browser again"},
        {"sso_browser_note1", "Continue the login in your browser"},
        {"sso_browser_note2", "The sign-on page opened in your web browser."},
        {"sso_browser_note4", "Come back here once you have signed in."},
        {"agree_jp_terms_policy", "By logging in you agree to the %@ and the %@."},
        {"appinfo_guide_terms", "Terms of Service"},
        {"agree_jp_privacy_policy", "Privacy Policy"},
        {"login_error_cookie_expired", "Your login has expired. Please log in again."},
        {"login_error_autologout", "You were logged out automatically. Please log in again."},
        {"login_autologin_checkbox", "Keep me logged in"},
        {"login_autologin_alert", "Stay logged in on this computer?"},
        {"login_autologin_alert_1",
         "Anyone who uses this computer can open your drive. Choose this only on a computer of your own."},
    };
    // Each text is a whole sentence with its own place for the product name: login_fail_network
    // starts with it here, while the English one has it after "Cannot reach ". The particle
    // written directly after the marker, 에, has the same form after any name, so the sentence
    // stays correct whatever is put in.
    static const Table korean{
        {"login_fail_network", "%$@에 연결할 수 없습니다. 네트워크 연결을 확인하세요."},
        {"login_error_server_error", "서버 오류가 발생했습니다. 잠시 후 다시 시도하세요."},
        {"login_ssl_domain_error", "%$@에 안전하게 연결할 수 없습니다."},
        {"login_error_invalid_account", "올바른 이메일 주소나 전화번호를 입력하세요."},
        {"login_error_invalid_account_qob", "올바른 %$@ 계정을 입력하세요."},
        {"welogin_search_account_error", "이 주소의 계정을 찾을 수 없습니다."},
        {"welogin_search_phone_error", "이 전화번호의 계정을 찾을 수 없습니다."},
        {"login_error_blank_account", "계정을 입력하세요."},
        // The login window's texts.
        {"login_start", "로그인"},
        {"btn_ok", "확인"},
        {"btn_cancel", "취소"},
        {"com_login_field", "이메일 또는 전화번호"},
        {"login_account_placeholder_qob", "%$@ 계정"},
        {"com_login_title", "회사 계정으로 로그인"},
        {"com_login_title_qob", "%$@에 로그인"},
        {"com_login_recent_phone", "최근 사용한 전화번호"},
        {"com_login_recent_kalto", "최근 사용한 Kalto 계정"},
        {"com_login_recent_calvero", "최근 사용한 Calvero 계정"},
        {"login_kaltologin_btn", "Kalto로 로그인"},
        {"login_calveroid_btn", "Calvero ID로 로그인"},
        {"login_kaltologin_or", "또는"},
        {"com_login_findId", "아이디 찾기"},
        {"login_switch_account", "다른 계정 사용"},
        {"sso_browser_btn1", "브라우저 다시 열기"},
        {"sso_browser_note1", "브라우저에서 로그인을 계속하세요"},
        {"sso_browser_note2", "웹 브라우저에 로그인 페이지가 열렸습니다."},
        {"sso_browser_note4", "로그인한 뒤 이곳으로 돌아오세요."},
        {"agree_jp_terms_policy", "로그인하면 %@ 및 %@에 동의하게 됩니다."},
        {"appinfo_guide_terms", "서비스 이용약관"},
        {"agree_jp_privacy_policy", "개인정보 처리방침"},
        {"login_error_cookie_expired", "로그인이 만료되었습니다. 다시 로그인하세요."},
        {"login_error_autologout", "자동으로 로그아웃되었습니다. 다시 로그인하세요."},
        {"login_autologin_checkbox", "로그인 상태 유지"},
        {"login_autologin_alert", "이 컴퓨터에서 로그인 상태를 유지할까요?"},
        {"login_autologin_alert_1",
         "이 컴퓨터를 사용하는 누구나 드라이브를 열 수 있습니다. 개인 컴퓨터에서만 선택하세요."},
    };
    // Simplified Chinese. The two markers in agree_jp_terms_policy touch the characters around
    // them, while the product marker is set off by spaces.
    static const Table chineseSimple{
        {"login_fail_network", "无法连接到 %$@。请检查网络连接。"},
        {"login_error_server_error", "服务器出错，请稍后再试。"},
        {"login_ssl_domain_error", "无法与 %$@ 建立安全连接。"},
        {"login_error_invalid_account", "请输入有效的电子邮件地址或电话号码。"},
        {"login_error_invalid_account_qob", "请输入有效的 %$@ 账号。"},
        {"welogin_search_account_error", "找不到此地址的账号。"},
        {"welogin_search_phone_error", "找不到此电话号码的账号。"},
        {"login_error_blank_account", "请输入账号。"},
        // The login window's texts.
        {"login_start", "登录"},
        {"btn_ok", "确定"},
        {"btn_cancel", "取消"},
        {"com_login_field", "电子邮件或电话号码"},
        {"login_account_placeholder_qob", "%$@ 账号"},
        {"com_login_title", "使用工作账号登录"},
        {"com_login_title_qob", "登录 %$@"},
        {"com_login_recent_phone", "最近使用的电话号码"},
        {"com_login_recent_kalto", "最近使用的 Kalto 账号"},
        {"com_login_recent_calvero", "最近使用的 Calvero 账号"},
        {"login_kaltologin_btn", "使用 Kalto 登录"},
        {"login_calveroid_btn", "使用 Calvero ID 登录"},
        {"login_kaltologin_or", "或"},
        {"com_login_findId", "找回账号"},
        {"login_switch_account", "使用其他账号"},
        {"sso_browser_btn1", "重新打开浏览器"},
        {"sso_browser_note1", "请在浏览器中继续登录"},
        {"sso_browser_note2", "登录页面已在网页浏览器中打开。"},
        {"sso_browser_note4", "登录后请返回此处。"},
        {"agree_jp_terms_policy", "登录即表示您同意%@和%@。"},
        {"appinfo_guide_terms", "服务条款"},
        {"agree_jp_privacy_policy", "隐私政策"},
        {"login_error_cookie_expired", "登录已过期，请重新登录。"},
        {"login_error_autologout", "您已被自动注销，请重新登录。"},
        {"login_autologin_checkbox", "保持登录状态"},
        {"login_autologin_alert", "要在此计算机上保持登录状态吗？"},
        {"login_autologin_alert_1", "使用此计算机的任何人都可以打开您的云盘。请仅在您自己的计算机上选择此项。"},
    };
    // Traditional Chinese has its own wording, not just other characters: "computer" is 電腦 here
    // and 计算机 in the simplified table, and "logged out" is 登出 against 注销. A change in one table
    // therefore has to be worded anew for the other.
    static const Table chineseTradition{
        {"login_fail_network", "無法連線到 %$@。請檢查網路連線。"},
        {"login_error_server_error", "伺服器發生錯誤，請稍後再試。"},
        {"login_ssl_domain_error", "無法與 %$@ 建立安全連線。"},
        {"login_error_invalid_account", "請輸入有效的電子郵件地址或電話號碼。"},
        {"login_error_invalid_account_qob", "請輸入有效的 %$@ 帳號。"},
        {"welogin_search_account_error", "找不到此地址的帳號。"},
        {"welogin_search_phone_error", "找不到此電話號碼的帳號。"},
        {"login_error_blank_account", "請輸入帳號。"},
        // The login window's texts.
        {"login_start", "登入"},
        {"btn_ok", "確定"},
        {"btn_cancel", "取消"},
        {"com_login_field", "電子郵件或電話號碼"},
        {"login_account_placeholder_qob", "%$@ 帳號"},
        {"com_login_title", "使用工作帳號登入"},
        {"com_login_title_qob", "登入 %$@"},
        {"com_login_recent_phone", "最近使用的電話號碼"},
        {"com_login_recent_kalto", "最近使用的 Kalto 帳號"},
        {"com_login_recent_calvero", "最近使用的 Calvero 帳號"},
        {"login_kaltologin_btn", "使用 Kalto 登入"},
        {"login_calveroid_btn", "使用 Calvero ID 登入"},
        {"login_kaltologin_or", "或"},
        {"com_login_findId", "找回帳號"},
        {"login_switch_account", "使用其他帳號"},
        {"sso_browser_btn1", "重新開啟瀏覽器"},
        {"sso_browser_note1", "請在瀏覽器中繼續登入"},
        {"sso_browser_note2", "登入頁面已在網頁瀏覽器中開啟。"},
        {"sso_browser_note4", "登入後請返回此處。"},
        {"agree_jp_terms_policy", "登入即表示您同意%@及%@。"},
        {"appinfo_guide_terms", "服務條款"},
        {"agree_jp_privacy_policy", "隱私權政策"},
        {"login_error_cookie_expired", "登入已過期，請重新登入。"},
        {"login_error_autologout", "您已被自動登出，請重新登入。"},
        {"login_autologin_checkbox", "保持登入狀態"},
        {"login_autologin_alert", "要在這台電腦上保持登入狀態嗎？"},
        {"login_autologin_alert_1", "使用這台電腦的任何人都能開啟您的雲端硬碟。請只在您自己的電腦上選擇此項。"},
    };
    // The particle に follows the product marker after a space, so the name stands apart from the
    // Japanese text.
    static const Table japanese{
        {"login_fail_network", "%$@ に接続できません。ネットワーク接続を確認してください。"},
        {"login_error_server_error", "サーバーエラーが発生しました。しばらくしてからもう一度お試しください。"},
        {"login_ssl_domain_error", "%$@ に安全に接続できませんでした。"},
        {"login_error_invalid_account", "有効なメールアドレスまたは電話番号を入力してください。"},
        {"login_error_invalid_account_qob", "有効な %$@ アカウントを入力してください。"},
        {"welogin_search_account_error", "このアドレスのアカウントが見つかりません。"},
        {"welogin_search_phone_error", "この電話番号のアカウントが見つかりません。"},
        {"login_error_blank_account", "アカウントを入力してください。"},
        // The login window's texts.
        {"login_start", "ログイン"},
        {"btn_ok", "OK"},
        {"btn_cancel", "キャンセル"},
        {"com_login_field", "メールアドレスまたは電話番号"},
        {"login_account_placeholder_qob", "%$@ アカウント"},
        {"com_login_title", "勤務先のアカウントでログイン"},
        {"com_login_title_qob", "%$@ にログイン"},
        {"com_login_recent_phone", "最近使用した電話番号"},
        {"com_login_recent_kalto", "最近使用した Kalto アカウント"},
        {"com_login_recent_calvero", "最近使用した Calvero アカウント"},
        {"login_kaltologin_btn", "Kalto でログイン"},
        {"login_calveroid_btn", "Calvero ID でログイン"},
        {"login_kaltologin_or", "または"},
        {"com_login_findId", "IDを探す"},
        {"login_switch_account", "別のアカウントを使用"},
        {"sso_browser_btn1", "ブラウザをもう一度開く"},
        {"sso_browser_note1", "ブラウザでログインを続けてください"},
        {"sso_browser_note2", "ログインページがウェブブラウザで開きました。"},
        {"sso_browser_note4", "ログインしたらここに戻ってください。"},
        {"agree_jp_terms_policy", "ログインすると%@と%@に同意したことになります。"},
        {"appinfo_guide_terms", "利用規約"},
        {"agree_jp_privacy_policy", "プライバシーポリシー"},
        {"login_error_cookie_expired", "ログインの有効期限が切れました。もう一度ログインしてください。"},
        {"login_error_autologout", "自動的にログアウトされました。もう一度ログインしてください。"},
        {"login_autologin_checkbox", "ログインしたままにする"},
        {"login_autologin_alert", "このコンピュータでログインしたままにしますか？"},
        {"login_autologin_alert_1",
         "このコンピュータを使う人は誰でもあなたのドライブを開けます。ご自分のコンピュータでのみ選択してください。"},
    };
    // There is no default label, so a compiler can warn when a new language is left out. English
    // leaves the switch and shares the final return with any value not listed.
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

// Replaces every marker in its own copy of the text. With the product "Foo", "Log in to %$@" has
// its marker at 10; the three characters become "Foo", the search resumes at 13, the end of the
// text, and finds nothing more. A text without a marker comes back unchanged.
std::string withProductName(std::string text, std::string_view product)
{
    // Resuming behind the inserted name means a name that itself contained the marker could not
    // make the loop run forever. An empty name also ends it, because the text gets shorter with
    // each round.
    for (std::size_t at = text.find(kProductPlaceholder); at != std::string::npos;
         at = text.find(kProductPlaceholder, at + product.size()))
        text.replace(at, kProductPlaceholder.size(), product);
    return text;
}

} // namespace

// Never fails: whatever the key, some text comes back. The key may also be a finished message,
// such as the one a custom login error carries; it then passes through both lookups and returns as
// it came, apart from the product name.
std::string localizedString(const std::string& key)
{
    KPLoginManager& manager = KPLoginManager::shared();
    // The lock keeps the host's delegate alive during the call; when there is none, the tables
    // answer alone.
    if (const auto delegate = manager.loginDelegate.lock()) {
        const std::optional<std::string> text = delegate->localizedString(key);
        // A host that returns the key itself, as lookups commonly do for a missing entry, counts
        // as having no text. Without this test the raw key would hide the table's wording.
        if (text && !text->empty() && *text != key) {
            kplog::debug("[Login] get localized String for key: " + key + ", value is: " + *text);
            // The host's text is returned untouched, so a "%$@" in it is not replaced.
            return *text;
        }
    }
    const auto& config = manager.config();
    // Before a configuration is set, the name of kaltoPemra and the English table are used, so
    // early errors still have a text.
    const std::string_view product = productName(config ? config->targetType : TargetType::kaltoPemra);
    const Table& table = tableOf(config ? config->language : Language::english);
    const auto found = table.find(key);
    // The name is also put into a key that was not found, so a message passed in as a key may
    // contain the marker too.
    return withProductName(found == table.end() ? key : std::string(found->second), product);
}

// Reads the English table whatever language is configured, which is right only while all tables
// hold the same keys. The map keeps them sorted, so agree_jp_privacy_policy comes first.
std::vector<std::string> localizedStringKeys()
{
    std::vector<std::string> keys;
    for (const auto& [key, text] : tableOf(Language::english))
        keys.emplace_back(key);
    return keys;
}
