/*
 * Turns the login view model's states and the user's input into fields of `screen`: texts,
 * colours, visibility and enabled flags that describe the login window. render picks the display
 * for a state and sets the SSO panel last; changedInput, config and the country list calls take
 * input and choices. The e-mail and phone displays both go through updateLoginView, which resets
 * the form and then lets applyStatus and the small update steps adjust it, so their order matters.
 * The view model is looked up at each use and may be absent. Free functions clean text and supply
 * branding, terms and country names.
 */
#include "KPLogin/Controller/LoginScreenModel.h"

#include "KPLogin/Controller/KPLog.h"
#include "KPLogin/Controller/KPLoginManager.h"
#include "KPLogin/Library/CocoaExtension/KPLocalizedString.h"
#include "KPLogin/Library/CocoaExtension/KPStringExtension.h"

#include <unicode/brkiter.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

using UIStatus = LoginViewModel::UIStatus;
using ScreenState = LoginViewModel::UI;

namespace {

// The window's palette.
const KPColor kWindowBaseColor = KPColor::white();
const KPColor kWindowShadowColor = KPColor::rgb(245, 245, 248);
const KPColor kInputResponderErrorColor = KPColor::rgb(253, 71, 43);
const KPColor kInputResponderEmptyColor = KPColor::rgb(210, 210, 210);
const KPColor kInputResponderNormalColor = KPColor::rgb(21, 126, 251);

constexpr int kPhoneCountryCodeWidth = 165;
constexpr int kOtherCountryCodeWidth = 20;
// updateErrorInfo picks between these two margins: 20 without the error line, 42 with it.
constexpr int kLoginMarginTop = 20;
constexpr int kLoginMarginTopWithError = 42;
// The characters an account may hold; anything else typed is refused.
constexpr const char* kInputPattern = "([A-Za-z0-9@._!-])*";

// Before setUp the manager has no configuration, so the default target stands in;
// configuredLanguage falls back to English in the same way.
TargetType configuredType()
{
    const auto& config = KPLoginManager::shared().config();
    return config ? config->targetType : TargetType::kaltoPemra;
}

Language configuredLanguage()
{
    const auto& config = KPLoginManager::shared().config();
    return config ? config->language : Language::english;
}

// Unicode counts these characters as white space too, so trimmedOfSpaces has to exclude them by
// name.
bool isLineEnd(UChar32 c)
{
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// White space but not line ends, at both ends.
std::string trimmedOfSpaces(std::string_view text)
{
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    int32_t start = 0;
    int32_t end = unicode.length();
    const auto isSpace = [](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) && !isLineEnd(c); };
    // Steps by code point, not by UTF-16 unit, so a surrogate pair is never split. A line end
    // stops the trimming: " ab \n" becomes "ab \n", because the space before the line end is no
    // longer at the edge.
    while (start < end && isSpace(unicode.char32At(start)))
        start = unicode.moveIndex32(start, 1);
    while (end > start && isSpace(unicode.char32At(unicode.moveIndex32(end, -1))))
        end = unicode.moveIndex32(end, -1);
    std::string out;
    unicode.tempSubStringBetween(start, end).toUTF8String(out);
    return out;
}

std::string withoutSpaces(std::string text)
{
    std::erase(text, ' ');
    return text;
}

// Counts runs of characters between plain spaces, so repeated or outer spaces add nothing: " ab
// cd " gives 2, and an empty text gives 0.
int pieceCount(const std::string& text)
{
    int pieces = 0;
    bool inPiece = false;
    for (const char c : text) {
        if (c == ' ') {
            inPiece = false;
        } else if (!inPiece) {
            inPiece = true;
            ++pieces;
        }
    }
    return pieces;
}

std::string errorDescription(const LoginViewModelInnerError& error)
{
    return "LoginViewModelInnerError(kind: " + std::to_string(static_cast<int>(error.kind())) + ")";
}

int utf16Length(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size())).length();
}

// The first occurrence of `part` in `sentence`, in UTF-16 units.
std::pair<int, int> utf16Range(const std::string& sentence, const std::string& part)
{
    const auto at = sentence.find(part);
    // {-1, 0} means no range. An empty part is refused because find would otherwise report it at
    // position 0.
    if (at == std::string::npos || part.empty())
        return {-1, 0};
    // find gives a byte offset in UTF-8, so the text before the match is measured again in UTF-16.
    // In "é terms" the part "terms" starts at byte 3 but at unit 2, which gives {2, 5}.
    return {utf16Length(std::string_view(sentence).substr(0, at)), utf16Length(part)};
}

// The sentence format takes two texts in the order given, written "%@" or "%1$@" and "%2$@".
std::string formatTwo(std::string format, const std::string& first, const std::string& second)
{
    const auto replace = [&format](const std::string& marker, const std::string& with) {
        const auto at = format.find(marker);
        if (at == std::string::npos)
            return false;
        format.replace(at, marker.size(), with);
        return true;
    };
    // The numbered marker is tried first, so a translation may swap the two texts. With "%@ and
    // %@" the first text takes the first marker, which leaves the other one for the second text.
    // "%1$@" doesn't contain "%@", so the plain search can't hit a numbered marker.
    if (!replace("%1$@", first))
        replace("%@", first);
    if (!replace("%2$@", second))
        replace("%@", second);
    return format;
}

} // namespace

// Trims white space, line ends included, and then turns full-width characters into half-width
// ones, so "１２３" typed with a wide keyboard layout becomes "123". The phone or e-mail decision
// works on this form.
std::string halfWidthTrimmed(std::string_view text)
{
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    unicode.trim();
    icu::UnicodeString converted = unicode;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::Transliterator> halfWidth(
        icu::Transliterator::createInstance("Fullwidth-Halfwidth", UTRANS_FORWARD, status));
    // When the converter can't be made, `converted` is still the trimmed text, so the caller gets
    // that rather than an error.
    if (U_SUCCESS(status) && halfWidth)
        halfWidth->transliterate(converted);
    std::string out;
    (converted.isEmpty() ? unicode : converted).toUTF8String(out);
    return out;
}

// Walks the text by user-visible character, not by code point, so an emoji built from several code
// points is dropped whole and leaves no joiners or modifiers behind. If the break iterator can't
// be made, the text comes back unchanged.
std::string removingEmoji(std::string_view text)
{
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters)
        return std::string(text);
    characters->setText(unicode);
    std::string out;
    for (int32_t start = characters->first(), end = characters->next(); end != icu::BreakIterator::DONE;
         start = end, end = characters->next()) {
        std::string character;
        unicode.tempSubStringBetween(start, end).toUTF8String(character);
        // The digits 0 to 9 carry Unicode's emoji property as well; without this exception phone
        // numbers would lose their digits.
        const bool digitLike = character >= "0" && character <= "9";
        // Only the first code point of the character is tested, and it decides for the whole
        // cluster.
        if (u_hasBinaryProperty(unicode.char32At(start), UCHAR_EMOJI) && !digitLike)
            continue;
        out += character;
    }
    return out;
}

// Starts from the defaults of LoginBranding and sets only what differs for the target, so a field
// missing from a case keeps its default. An empty custom title counts as none: the standard title
// is used and titleVisible stays at its default.
LoginBranding loginBranding(TargetType type, Language language, const std::optional<std::string>& customWindowTitle)
{
    LoginBranding branding;
    if (customWindowTitle && !customWindowTitle->empty()) {
        branding.title = *customWindowTitle;
        branding.titleVisible = true;
    } else {
        branding.title = localizedString("login_start");
    }
    switch (type) {
    case TargetType::kaltoPemra:
        branding.otherLoginViewHeight = 186;
        branding.calveroLoginHidden = true;
        branding.kaltoLoginMarginTop = 18;
        branding.logoImage = "bi-kp-single";
        branding.kaltoTermsViewHidden = false;
        break;
    case TargetType::pemra:
        branding.otherLoginViewHidden = true;
        branding.forgetContainerViewHidden = true;
        branding.logoImage = "bi-p-single";
        branding.ssoCopyRightImage = "copyright";
        break;
    case TargetType::calveropemra:
        branding.otherLoginViewHeight = 174;
        branding.calveroLoginHidden = false;
        branding.kaltoLoginMarginTop = 74;
        branding.logoImage = "bi-vq-single";
        branding.ssoCopyRightImage = "copyright_vq";
        break;
    case TargetType::calveropemraGov:
        branding.otherLoginViewHidden = true;
        branding.logoImage = language == Language::korean ? "info_logo_vq_gov_kr_green" : "info_logo_vq_gov_en_green";
        branding.loginImageHeight = 51;
        branding.ssoCopyRightImage = "copyright_vq";
        break;
    }
    return branding;
}

LoginTerms loginTerms()
{
    LoginTerms terms;
    terms.guideText = localizedString("appinfo_guide_terms");
    terms.privacyText = localizedString("agree_jp_privacy_policy");
    terms.sentence = formatTwo(localizedString("agree_jp_terms_policy"), terms.guideText, terms.privacyText);
    // The ranges are searched in the finished sentence, because the translation decides where each
    // text lands. They are in UTF-16 units, and {-1, 0} if a text is empty or doesn't occur.
    terms.guideTermsRange = utf16Range(terms.sentence, terms.guideText);
    terms.privacyPolicyRange = utf16Range(terms.sentence, terms.privacyText);
    return terms;
}

CountryCellLook countryCellLook(CountryCodeCellType state)
{
    switch (state) {
    case CountryCodeCellType::normal:
        return {KPColor::white(), KPColor::rgb(0x22, 0x22, 0x22)};
    case CountryCodeCellType::click:
        return {KPColor::white(), KPColor::rgb(0x15, 0x7E, 0xFB)};
    case CountryCodeCellType::mouseEntered:
        break;
    }
    // The look for a cell under the mouse, the inverse of the clicked one: white on blue instead
    // of blue on white.
    return {KPColor::rgb(0x15, 0x7E, 0xFB), KPColor::white()};
}

std::string countryDisplayName(const CountryCode& country, Language language)
{
    if (language == Language::korean)
        return country.countryNameKor;
    if (language == Language::japanese)
        return country.countryNameJpn;
    return country.countryNameEng;
}

LoginScreenModel::LoginScreenModel(std::function<LoginViewModel*()> viewModel, Hooks hooks)
    : viewModel_(std::move(viewModel)), hooks_(std::move(hooks))
{
    screen.loginBtnTitle = localizedString("login_start");
}

// The display methods run before updateSSOView on purpose: displayEmailUI reads webViewHidden and
// ssoViewHidden as the previous state left them, to learn whether the user is coming back from
// another view.
void LoginScreenModel::render(const ScreenState& state)
{
    switch (state.kind) {
    case ScreenState::Case::inputPhoneNo:
        displayPhoneUI(std::nullopt, state.status);
        break;
    case ScreenState::Case::inputEmail:
        displayEmailUI(std::nullopt, state.status);
        break;
    case ScreenState::Case::loadingAccount:
        displayLoadingAccountWebView();
        break;
    case ScreenState::Case::changeAccountID:
        // Without an account there is nothing to change to, so the form stays as it is.
        if (state.account)
            displayChangeIDUI(*state.account);
        break;
    case ScreenState::Case::account:
        displayAccountWebView();
        break;
    case ScreenState::Case::ssoLoading:
        kplog::info("[Login] SSO loading");
        break;
    case ScreenState::Case::loginSuccess:
        kplog::info("[Login] Success!");
        break;
    }
    updateSSOView(state);
}

void LoginScreenModel::displayEmailUI(const std::optional<std::string>& email, const UIStatus& status)
{
    // The input form is already showing, so the typed text is kept and only the status is applied.
    if (screen.webViewHidden && screen.ssoViewHidden) {
        updateLoginView(status);
        return;
    }
    // Coming back from the web view or the SSO panel starts with an empty field. The normal pass
    // clears the old look, and the second pass below applies the actual status, such as an error,
    // to the emptied form.
    if (!email) {
        emptyInput();
        updateLoginView(UIStatus::normal());
    }
    updateLoginView(status);
}

void LoginScreenModel::displayPhoneUI(const std::optional<std::pair<std::string, std::string>>& phone,
                                      const UIStatus& status)
{
    if (!screen.webViewHidden && !phone) {
        emptyInput();
        updateLoginView(UIStatus::normal());
    }
    updateLoginView(status);
}

// Clears the text on the screen and in the view model together; changedInput falls back on the
// view model's value, so a leftover there could bring the old text back.
void LoginScreenModel::emptyInput()
{
    screen.emailText.clear();
    if (LoginViewModel* viewModel = model())
        viewModel->inputTextFieldStringVar.accept(std::string());
}

// Resets the whole form to its editable state, then applies the status and the derived fields.
// applyStatus must follow the reset, which would otherwise undo its error line or disabled button,
// and updateErrorInfo must follow applyStatus, since it reads whether the error line shows.
void LoginScreenModel::updateLoginView(const UIStatus& status)
{
    const std::string typed = screen.emailText;
    screen.webViewHidden = true;
    screen.loginCheckViewHidden = false;
    screen.webLoadingIndicatorHidden = true;
    screen.windowBackground = kWindowBaseColor;
    screen.bottomChangeLoginTypeViewHidden = true;
    screen.emailContainerViewHidden = false;
    screen.emailTextfieldClearBtnHidden = typed.empty();
    screen.errorInfoViewHidden = true;
    screen.emailTextFieldEnabled = true;
    if (hooks_.focusInput)
        hooks_.focusInput();
    screen.loginBtnEnabled = true;
    screen.loginButtonLoadingHidden = true;
    screen.loginButtonTitleLabelHidden = true;
    screen.loginBtnTitle = localizedString("login_start");
    applyStatus(status, typed);
    updateLoginType();
    updateState();
    updateErrorInfo();
    updateLoginButtonState();
}

void LoginScreenModel::applyStatus(const UIStatus& status, const std::string& typed)
{
    // Taken from the text before any clean-up: grey for an empty field, blue for a filled one.
    const KPColor normalColour = typed.empty() ? kInputResponderEmptyColor : kInputResponderNormalColor;
    switch (status.kind) {
    case UIStatus::Kind::normal:
        screen.emailBottomLineColor = normalColour;
        return;
    case UIStatus::Kind::loading:
        // The field is locked while loading, and its text is replaced by the cleaned form, so " ａｂ
        // " shows as "ab". The line keeps its colour.
        screen.emailText = halfWidthTrimmed(typed);
        screen.emailTextFieldEnabled = false;
        screen.loginBtnEnabled = false;
        return;
    case UIStatus::Kind::error:
        break;
    }
    if (!status.error) {
        screen.emailBottomLineColor = normalColour;
        return;
    }
    // An alert text wins over an inline text: an error that has both shows only the alert. An
    // error with neither is just logged, and the line gets its normal colour.
    if (const auto alert = status.error->alertErrorText()) {
        if (hooks_.showAlert)
            hooks_.showAlert(*alert);
    } else if (const auto display = status.error->displayErrorText()) {
        screen.errorInfoViewHidden = false;
        screen.emailBottomLineColor = kInputResponderErrorColor;
        screen.errorInfoText = *display;
    } else {
        kplog::info("Error: " + errorDescription(*status.error));
        screen.emailBottomLineColor = normalColour;
    }
}

// A Kalto or Calvero login keeps its type; otherwise the text decides between phone and e-mail.
void LoginScreenModel::updateLoginType()
{
    LoginViewModel* viewModel = model();
    if (!viewModel)
        return;
    using LoginType = LoginViewModel::LoginType;
    if (viewModel->loginType == LoginType::kalto || viewModel->loginType == LoginType::calvero)
        return;
    // Uses the cleaned text, so full-width digits are judged like plain ones. previousLoginType is
    // set along with the type and so follows the text too.
    const bool phone = isPhoneType(halfWidthTrimmed(screen.emailText), isPemra(configuredType()));
    viewModel->loginType = viewModel->previousLoginType = phone ? LoginType::phone : LoginType::email;
}

// Shows the country code for a phone number and sets its width, 165 or 20. This is the final word
// on the clear button: it replaces the value from updateLoginView and hides the button for a phone
// number even when there is text.
void LoginScreenModel::updateState()
{
    const std::string text = halfWidthTrimmed(screen.emailText);
    const bool phone = isPhoneType(text, isPemra(configuredType()));
    screen.countryCodeViewHidden = !phone;
    screen.countryCodeWidth = phone ? kPhoneCountryCodeWidth : kOtherCountryCodeWidth;
    screen.emailTextfieldClearBtnHidden = phone || text.empty();
}

void LoginScreenModel::updateErrorInfo()
{
    screen.loginMarginTop = screen.errorInfoViewHidden ? kLoginMarginTop : kLoginMarginTopWithError;
}

// Only ever switches the button off. Switching it on here would undo the lock that applyStatus
// sets while loading.
void LoginScreenModel::updateLoginButtonState()
{
    if (screen.emailText.empty())
        screen.loginBtnEnabled = false;
}

// Shows the web view with its spinner. The button for another account stays off until
// displayAccountWebView, or the SSO state, turns it on again.
void LoginScreenModel::displayLoadingAccountWebView()
{
    screen.webViewHidden = false;
    screen.loginCheckViewHidden = true;
    screen.bottomChangeLoginTypeViewHidden = false;
    screen.windowBackground = kWindowShadowColor;
    screen.webLoadingIndicatorRunning = true;
    screen.webLoadingIndicatorHidden = false;
    screen.otherAccountBtnEnabled = false;
}

void LoginScreenModel::displayAccountWebView()
{
    screen.webViewHidden = false;
    screen.loginCheckViewHidden = true;
    screen.bottomChangeLoginTypeViewHidden = false;
    screen.webLoadingIndicatorRunning = false;
    screen.webLoadingIndicatorHidden = true;
    screen.otherAccountBtnEnabled = true;
}

// Alerts the user first, then prepares the form by account kind. An e-mail is filled in and its
// account page requested at once; a phone login goes back to the phone form; other kinds start
// over with an empty field.
void LoginScreenModel::displayChangeIDUI(const Account& accountInfo)
{
    if (hooks_.showAlert)
        hooks_.showAlert(
            localizedString(isPemra(configuredType()) ? "login_error_cookie_expired" : "login_error_autologout"));
    if (const auto* email = std::get_if<Account::Email>(&accountInfo.value)) {
        screen.emailText = email->email;
        if (LoginViewModel* viewModel = model())
            viewModel->verifyAndLoadAccountView(false);
    } else if (accountInfo.isPhone()) {
        displayPhoneUI(std::nullopt, UIStatus::normal());
    } else {
        emptyInput();
        updateLoginView(UIStatus::normal());
        displayEmailUI(std::nullopt, UIStatus::normal());
    }
}

// Runs after every render, so any state other than ssoLoading hides the panel and gives the three
// login buttons back. While the panel shows, they are disabled, but the button for another account
// stays usable.
void LoginScreenModel::updateSSOView(const ScreenState& status)
{
    const bool sso = status.kind == ScreenState::Case::ssoLoading;
    if (sso) {
        // The spinner is never stopped: it goes with its panel.
        screen.ssoLoadingIndicatorRunning = true;
        screen.bottomChangeLoginTypeViewHidden = false;
        screen.otherAccountBtnEnabled = true;
    }
    screen.ssoViewHidden = !sso;
    screen.forgetIdButtonEnabled = !sso;
    screen.kaltoLoginBtnEnabled = !sso;
    screen.calveroLoginBtnEnabled = !sso;
}

// The next updateLoginView ends this look: it hides the spinner and restores the title.
void LoginScreenModel::showLoginButtonLoading()
{
    screen.loginButtonLoadingHidden = false;
    screen.loginButtonTitleLabelHidden = false;
    screen.loginBtnTitle.clear();
}

// Cleans typed or pasted text and falls back on the last accepted value when it isn't allowed. The
// result goes to both the screen and the view model, and the form is drawn again with a normal
// status, which also removes an earlier error line.
void LoginScreenModel::changedInput(const std::string& text)
{
    const std::string candidate = removingEmoji(trimmedOfSpaces(text));
    LoginViewModel* viewModel = model();
    // The view model's value is the last accepted text; the screen's own text serves only when
    // there is no view model.
    const std::string current = viewModel ? viewModel->inputTextFieldStringVar.value() : screen.emailText;
    std::string value = candidate;
    // A paste of several words is refused whole; a space typed inside one word is dropped.
    if (withoutSpaces(candidate) != current && pieceCount(candidate) >= 2)
        value = current;
    // With "ab" accepted, typing a space to make "a b" gives "ab" again, because without spaces it
    // equals the current text. Pasting "ab cd" has two pieces and differs, so "ab" stays.
    value = withoutSpaces(value);
    if (!_isValidateByRegex(value, kInputPattern))
        value = current;
    screen.emailText = value;
    if (viewModel)
        viewModel->inputTextFieldStringVar.accept(value);
    displayEmailUI(std::nullopt, UIStatus::normal());
}

// Fills the form from a known account: its text, a description by account kind, and a placeholder
// by target. It writes only to the screen; the view model's input text is not set here.
void LoginScreenModel::config(const Account& account)
{
    const bool pemra = isPemra(configuredType());
    const Language language = configuredLanguage();
    screen.placeholder = localizedString(pemra ? "login_account_placeholder_qob" : "com_login_field");
    if (const auto* phone = std::get_if<Account::PhoneNoInfo>(&account.value)) {
        screen.emailText = phone->phoneNo;
        // Cleared first, so a code that matches no country leaves the label blank instead of
        // showing the previous one. The first match in the list wins.
        screen.countryCodeLabel.clear();
        for (const CountryCode& country : CountryCodes::shared().countryCodeList(language)) {
            if (country.countryCodeView == phone->countryCodeViewStr) {
                screen.countryCodeLabel = countryDisplayName(country, language);
                break;
            }
        }
        screen.inputDescription = localizedString("com_login_recent_phone");
    } else if (const auto* email = std::get_if<Account::Email>(&account.value)) {
        screen.emailText = email->email;
        screen.inputDescription = localizedString(pemra ? "com_login_title_qob" : "com_login_title");
    } else if (const auto* kalto = std::get_if<Account::Kalto>(&account.value)) {
        screen.emailText = kalto->kaltoEmail;
        screen.inputDescription = localizedString("com_login_recent_kalto");
    } else if (const auto* calvero = std::get_if<Account::Calvero>(&account.value)) {
        screen.emailText = calvero->calveroEmail;
        screen.inputDescription = localizedString("com_login_recent_calvero");
    }
}

void LoginScreenModel::openCountryList()
{
    screen.countryCodeContainerViewHidden = false;
    screen.countryCodeArrowImage = "ic8_arrow_up";
}

// A row outside 0 to rowCount - 1, such as -1 for no selection, keeps the earlier choice. The list
// closes and the form is redrawn either way.
void LoginScreenModel::chooseCountry(int selectedRow, int rowCount)
{
    LoginViewModel* viewModel = model();
    if (viewModel && selectedRow >= 0 && selectedRow < rowCount)
        viewModel->countryCodeSelectedIndexVar.accept(selectedRow);
    closeCountryList();
    displayEmailUI(std::nullopt, UIStatus::normal());
}

// Undoes openCountryList: the list's visibility and the arrow's direction have to change together.
void LoginScreenModel::closeCountryList()
{
    screen.countryCodeContainerViewHidden = true;
    screen.countryCodeArrowImage = "ic8_arrow_down";
}
