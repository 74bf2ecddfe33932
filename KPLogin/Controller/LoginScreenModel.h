#pragma once

#include "KPLogin/Controller/LoginViewModel.h"
#include "KPLogin/Library/Controls/KPColor.h"
#include "KPLogin/Library/Network/TargetType.h"
#include "KPLogin/Struct/Account.h"
#include "KPLogin/Struct/CountryCodes.h"
#include "KPLogin/Struct/Language.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// What each control of the login form shows; the window applies it to its widgets after every change.
struct LoginScreen
{
    // The web page and the input panel take turns.
    bool webViewHidden = true;
    bool loginCheckViewHidden = false;
    bool webLoadingIndicatorHidden = true;
    bool webLoadingIndicatorRunning = false;
    bool bottomChangeLoginTypeViewHidden = true;
    bool otherAccountBtnEnabled = true;
    KPColor windowBackground = KPColor::white();

    // The input row.
    std::string emailText;
    bool emailTextFieldEnabled = true;
    bool emailContainerViewHidden = false;
    bool emailTextfieldClearBtnHidden = true;
    KPColor emailBottomLineColor = KPColor::rgb(0xD2, 0xD2, 0xD2);
    std::string inputDescription;
    std::string placeholder;

    // The country chooser.
    bool countryCodeViewHidden = true;
    int countryCodeWidth = 20;
    bool countryCodeContainerViewHidden = true;
    std::string countryCodeArrowImage = "ic8_arrow_down";
    std::string countryCodeLabel;

    // The error line and the login button.
    bool errorInfoViewHidden = true;
    std::string errorInfoText;
    int loginMarginTop = 20;
    bool loginBtnEnabled = true;
    bool loginButtonLoadingHidden = true;
    bool loginButtonTitleLabelHidden = true;
    std::string loginBtnTitle;

    // The single sign-on panel and the buttons it locks.
    bool ssoViewHidden = true;
    bool ssoLoadingIndicatorRunning = false;
    bool forgetIdButtonEnabled = true;
    bool kaltoLoginBtnEnabled = true;
    bool calveroLoginBtnEnabled = true;

    bool operator==(const LoginScreen&) const = default;
};

// The window's look per flavour: which alternative logins show, the logos and the title.
struct LoginBranding
{
    bool otherLoginViewHidden = false;
    std::optional<int> otherLoginViewHeight;
    // None: as the form lays it out.
    std::optional<bool> calveroLoginHidden;
    std::optional<int> kaltoLoginMarginTop;
    bool forgetContainerViewHidden = false;
    std::string logoImage;
    std::optional<int> loginImageHeight;
    // Empty: no image.
    std::string ssoCopyRightImage;
    bool kaltoTermsViewHidden = true;
    // The window's title and whether it shows.
    std::string title;
    bool titleVisible = false;

    bool operator==(const LoginBranding&) const = default;
};

LoginBranding loginBranding(TargetType type, Language language, const std::optional<std::string>& customWindowTitle);

// The terms sentence with its two links, as offsets of characters (UTF-16 units) into the sentence.
struct LoginTerms
{
    std::string sentence;
    std::pair<int, int> guideTermsRange;    // location, length
    std::pair<int, int> privacyPolicyRange; // location, length
    std::string guideText;
    std::string privacyText;
};
LoginTerms loginTerms();

// A row of the country list: its look by state, and the name in the configured language.
enum class CountryCodeCellType { normal, click, mouseEntered };
struct CountryCellLook
{
    KPColor fill;
    KPColor label;
    bool operator==(const CountryCellLook&) const = default;
};
CountryCellLook countryCellLook(CountryCodeCellType state);
// Korean and Japanese names for those languages; the English name for all others, both Chinese included.
std::string countryDisplayName(const CountryCode& country, Language language);

// Drops every character whose first scalar is an emoji, except characters from "0" to "9" in string order
// (digits and their keycaps); "#", "*", the copyright and registered signs go too.
std::string removingEmoji(std::string_view text);
// Trimmed of white space and line ends, then in half-width characters.
std::string halfWidthTrimmed(std::string_view text);

// The login form's screen states and input filter: the view model's state and input in, the form's controls
// out (`screen`). The window owns one, applies `screen` after each call and supplies the two things the model
// cannot do itself. Main queue only.
class LoginScreenModel
{
public:
    struct Hooks
    {
        // The framework's alert window with a title.
        std::function<void(const std::string& title)> showAlert;
        // The input takes the focus with the caret at its end, after the current event.
        std::function<void()> focusInput;
    };

    LoginScreenModel(std::function<LoginViewModel*()> viewModel, Hooks hooks);

    LoginScreen screen;

    // A screen state of the view model.
    void render(const LoginViewModel::UI& state);
    void updateLoginView(const LoginViewModel::UIStatus& status);
    void displayEmailUI(const std::optional<std::string>& email, const LoginViewModel::UIStatus& status);
    void displayPhoneUI(const std::optional<std::pair<std::string, std::string>>& phone,
                        const LoginViewModel::UIStatus& status);
    void displayLoadingAccountWebView();
    void displayAccountWebView();
    void displayChangeIDUI(const Account& accountInfo);
    void updateSSOView(const LoginViewModel::UI& status);
    void showLoginButtonLoading();

    // Every change of the input, and the clear button with the empty text.
    void changedInput(const std::string& text);
    // The form filled from an account.
    void config(const Account& account);
    // The country area and the clear button follow the typed text.
    void updateState();

    // The country chooser.
    void openCountryList();
    // The list's choose action with its selected row (-1 for a click below the last row).
    void chooseCountry(int selectedRow, int rowCount);
    void closeCountryList();

private:
    void updateErrorInfo();
    void updateLoginButtonState();
    void applyStatus(const LoginViewModel::UIStatus& status, const std::string& typed);
    void updateLoginType();
    void emptyInput();
    LoginViewModel* model() const { return viewModel_(); }

    std::function<LoginViewModel*()> viewModel_;
    Hooks hooks_;
};
