// The login window's screen states, input filter and branding, as tables over the Qt-free screen model driven
// by a real view model (its domain check goes to the local drive service).

#include "KPLogin/Controller/LoginScreenModel.h"
#include "KPLogin/Library/CocoaExtension/KPLocalizedString.h"
#include "tests/kplogin/LoginFlowFixture.h"

namespace kptest {
namespace {

using UI = LoginViewModel::UI;
using UIStatus = LoginViewModel::UIStatus;

// Background of the input screen in the state table below; the other states there expect kShadow.
const KPColor kWhite = KPColor::white();
const KPColor kShadow = KPColor::rgb(0xF5, 0xF5, 0xF8);
// Underline of the address field by content: kEmpty without text, kNormal with text, and kError
// while an error line is shown.
const KPColor kEmpty = KPColor::rgb(0xD2, 0xD2, 0xD2);
const KPColor kNormal = KPColor::rgb(0x15, 0x7E, 0xFB);
const KPColor kError = KPColor::rgb(0xFD, 0x47, 0x2B);

// Drives a LoginScreenModel directly, with no window. Each test calls the model and then reads the
// plain LoginScreen values it wrote, while alerts and focus requests come back through the hooks
// and are recorded here.
class ScreenModelTest : public LoginFlowFixture
{
protected:
    ScreenModelTest()
    {
        viewModel_ = LoginViewModel::make(kalto_, calvero_, other_, login_, driver_, checkBox_);
        // The model gets a function rather than the view model itself, so viewModel_ is read at
        // the time of each call.
        screen_ = std::make_unique<LoginScreenModel>([this] { return viewModel_.get(); },
                                                     LoginScreenModel::Hooks{[this](const std::string& title) {
                                                                                 events_.push_back("alert: " + title);
                                                                                 // Read inside the hook, because the order matters:
                                                                                 // once render() has returned, the domain check is
                                                                                 // already running and the flag could no longer show
                                                                                 // which of the two came first.
                                                                                 verifyingAtAlert_ =
                                                                                     viewModel_->isVerifying;
                                                                             },
                                                                             [this] { ++focusRequests_; }});
    }

    // Switches the application flavour in the middle of a test. The screen model is built anew and
    // starts from a fresh LoginScreen, while the view model and its input stay. The new hooks only
    // record the alert title, so focusRequests_ and verifyingAtAlert_ no longer change after this
    // call.
    void setFlavour(TargetType type)
    {
        KPLoginManager::shared().setUp(flowConfig(type));
        screen_ = std::make_unique<LoginScreenModel>(
            [this] { return viewModel_.get(); },
            LoginScreenModel::Hooks{[this](const std::string& title) { events_.push_back("alert: " + title); },
                                    nullptr});
    }

    // Call this again after setFlavour() instead of keeping the reference, since that call
    // replaces the model the reference comes from.
    LoginScreen& shown() { return screen_->screen; }

    // Members are destroyed in reverse order, so screen_ goes before the viewModel_ it asks for,
    // and this fixture lets go of viewModel_ before the click streams it was made with.
    ClickStream kalto_, calvero_, other_, login_;
    std::shared_ptr<RecordingCheckBox> checkBox_ = std::make_shared<RecordingCheckBox>();
    std::shared_ptr<LoginViewModel> viewModel_;
    std::unique_ptr<LoginScreenModel> screen_;
    std::vector<std::string> events_;
    // Starts as true so that the check for false can pass only if the alert hook really ran.
    bool verifyingAtAlert_ = true;
    int focusRequests_ = 0;
};

// What the panels show after each state, in every flavour: the input screen, the page loading, the page, single
// sign-on, success, and the input screen again.
TEST_F(ScreenModelTest, EachStateShowsItsPanelsInEveryFlavour)
{
    struct Row
    {
        UI state;
        // The spinner counts as shown when it is both running and not hidden. partnerButtons
        // stands for three flags that change together: the forgotten-id, Kalto and Calvero
        // buttons.
        bool webHidden, inputHidden, bottomHidden, ssoHidden, spinner, otherAccount, partnerButtons;
        KPColor background;
    };
    // The order of the rows is part of the test, because one model renders them in turn and each
    // row must undo what the last one set. Single sign-on turns the partner buttons off and the
    // success row expects them on again; the last row repeats the first to show that the input
    // screen comes back complete. "Other account" is off only while the page loads, so it can
    // still be used to leave a waiting sign-on.
    const Row rows[] = {
        {UI::inputEmail(UIStatus::normal()), true, false, true, true, false, true, true, kWhite},
        {UI::loadingAccount(LoginViewModel::LoginType::email), false, true, false, true, true, false, true, kShadow},
        {UI::simple(UI::Case::account), false, true, false, true, false, true, true, kShadow},
        {UI::simple(UI::Case::ssoLoading), false, true, false, false, false, true, false, kShadow},
        {UI::simple(UI::Case::loginSuccess), false, true, false, true, false, true, true, kShadow},
        {UI::inputEmail(UIStatus::normal()), true, false, true, true, false, true, true, kWhite},
    };
    for (const TargetType type :
         {TargetType::kaltoPemra, TargetType::pemra, TargetType::calveropemra, TargetType::calveropemraGov}) {
        setFlavour(type);
        int step = 0;
        for (const Row& row : rows) {
            // Names the flavour and the step in a failure, as the same expectations run for 4
            // flavours times 6 rows.
            SCOPED_TRACE(std::string(rawValue(type)) + " step " + std::to_string(step++));
            screen_->render(row.state);
            const LoginScreen& s = shown();
            EXPECT_EQ(s.webViewHidden, row.webHidden);
            EXPECT_EQ(s.loginCheckViewHidden, row.inputHidden);
            EXPECT_EQ(s.bottomChangeLoginTypeViewHidden, row.bottomHidden);
            EXPECT_EQ(s.ssoViewHidden, row.ssoHidden);
            EXPECT_EQ(s.webLoadingIndicatorRunning && !s.webLoadingIndicatorHidden, row.spinner);
            EXPECT_EQ(s.otherAccountBtnEnabled, row.otherAccount);
            EXPECT_EQ(s.forgetIdButtonEnabled, row.partnerButtons);
            EXPECT_EQ(s.kaltoLoginBtnEnabled, row.partnerButtons);
            EXPECT_EQ(s.calveroLoginBtnEnabled, row.partnerButtons);
            EXPECT_EQ(s.windowBackground, row.background);
        }
    }
}

TEST_F(ScreenModelTest, InputScreenFollowsItsStatus)
{
    // Written straight to the screen, past the input filter. The button is enabled below because
    // this text is not empty.
    shown().emailText = "user@corp.example";
    screen_->updateLoginView(UIStatus::normal());
    EXPECT_EQ(shown().emailBottomLineColor, kNormal);
    EXPECT_TRUE(shown().loginBtnEnabled);
    EXPECT_EQ(shown().loginMarginTop, 20);
    EXPECT_EQ(focusRequests_, 1) << "the input asks for the focus after each rendering";

    // A custom error carries its own display text. The error line needs room, so the margin above
    // the login button grows from 20 to 42.
    screen_->updateLoginView(UIStatus::failed(LoginViewModelInnerError::custom("Try again")));
    EXPECT_FALSE(shown().errorInfoViewHidden);
    EXPECT_EQ(shown().errorInfoText, "Try again");
    EXPECT_EQ(shown().emailBottomLineColor, kError);
    EXPECT_EQ(shown().loginMarginTop, 42);

    // Neither an alert nor a display text: only the log line, no error line.
    screen_->updateLoginView(UIStatus::failed(LoginViewModelInnerError::make(LoginViewModelInnerError::Kind::unknown)));
    // The earlier error must not linger: the line that showed "Try again" is hidden again and the
    // underline leaves the error colour.
    EXPECT_TRUE(shown().errorInfoViewHidden);
    EXPECT_EQ(shown().emailBottomLineColor, kNormal);
    EXPECT_TRUE(lineLogged("Error: "));
    EXPECT_TRUE(events_.empty());

    // Loading locks the input and the button and turns full-width into half-width.
    shown().emailText = "  ０１０-１２３４-５６７８ ";
    screen_->updateLoginView(UIStatus::loading());
    // Two leading spaces and one trailing space are trimmed, and the full-width digits and hyphens
    // become ASCII. The result has the shape of a phone number, which is what opens the country
    // area and sets the login type to phone below.
    EXPECT_EQ(shown().emailText, "010-1234-5678");
    EXPECT_FALSE(shown().emailTextFieldEnabled);
    EXPECT_FALSE(shown().loginBtnEnabled);
    EXPECT_FALSE(shown().countryCodeViewHidden) << "a phone number shows the country area";
    EXPECT_EQ(shown().countryCodeWidth, 165);
    // Hidden although the field has text, because the input is locked while loading.
    EXPECT_TRUE(shown().emailTextfieldClearBtnHidden);
    EXPECT_EQ(viewModel_->loginType, LoginViewModel::LoginType::phone);
    screen_->updateLoginView(UIStatus::normal());
    EXPECT_TRUE(shown().emailTextFieldEnabled) << "until the next rendering";
    EXPECT_TRUE(shown().loginBtnEnabled);
}

TEST_F(ScreenModelTest, InputFilterTable)
{
    // "typed" is the whole content of the field after the edit, not just the new characters.
    // "expected" must end up both in the field and in the view model.
    struct Row
    {
        std::string current;
        std::string typed;
        std::string expected;
    };
    // Two outcomes must be told apart. Outer spaces and emoji are taken out and the rest is kept,
    // so "a#*1" gives "a1". An inner space or a character outside the account set refuses the
    // whole edit and brings back the current value, so "é" after "ab" gives "ab". Full-width
    // digits are refused here, although updateLoginView() converts them when they are already in
    // the field.
    const Row rows[] = {
        {"ab", "ab ", "ab"},                      // a typed space at the end
        {"ab", "a b", "ab"},                      // a typed space inside
        {"", "ab cd", ""},                        // a paste of two words is refused whole
        {"", " abc ", "abc"},                     // trimmed
        {"a", "a\xF0\x9F\x98\x80", "a"},          // an emoji typed
        {"a", "a#*1", "a1"},                      // "#" and "*" are emoji; digits stay
        {"ab", "ab\xC3\xA9", "ab"},               // "é" refused: the previous value comes back
        {"ab", "\xEF\xBC\x91\xEF\xBC\x92", "ab"}, // full-width digits are not account characters
        {"x", "user.name_1@corp-b.example!", "user.name_1@corp-b.example!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("typed '" + row.typed + "' over '" + row.current + "'");
        // The old value is put in both places that hold it, so a row does not depend on what the
        // row before left behind.
        viewModel_->inputTextFieldStringVar.accept(row.current);
        shown().emailText = row.current;
        screen_->changedInput(row.typed);
        EXPECT_EQ(shown().emailText, row.expected);
        EXPECT_EQ(viewModel_->inputTextFieldStringVar.value(), row.expected);
    }
}

TEST_F(ScreenModelTest, EmojiRemovalKeepsDigitsAndKeycaps)
{
    // The literal is split because a hex escape takes in all hex digits that follow: "\x80b" would
    // be read as one escape, not as a byte and the letter b.
    EXPECT_EQ(removingEmoji("a\xF0\x9F\x98\x80"
                            "b"),
              "ab");
    // In Unicode the digits have the Emoji property just as "#", "*", "©" and "®" do, so a removal
    // that went by that property alone would eat them too.
    EXPECT_EQ(removingEmoji("#*\xC2\xA9\xC2\xAE"
                            "0123456789"),
              "0123456789");
    // A keycap is the digit 1, a variation selector and the enclosing keycap mark. It has to stay
    // as it is, with none of the three code points dropped.
    EXPECT_EQ(removingEmoji("1\xEF\xB8\x8F\xE2\x83\xA3"), "1\xEF\xB8\x8F\xE2\x83\xA3");
    // Thumbs-up followed by a skin tone modifier, two code points in all; removing just the first
    // would leave a stray colour patch before the x.
    EXPECT_EQ(removingEmoji("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"
                            "x"),
              "x")
        << "a modified emoji goes whole";
}

TEST_F(ScreenModelTest, ClearButtonEmptiesAndDisablesLogin)
{
    viewModel_->inputTextFieldStringVar.accept("abc");
    shown().emailText = "abc";
    screen_->updateLoginView(UIStatus::normal());
    EXPECT_FALSE(shown().emailTextfieldClearBtnHidden);
    // An empty edit takes the same path as typing. It must empty the view model too, or the field
    // and the stored input would differ.
    screen_->changedInput("");
    EXPECT_EQ(shown().emailText, "");
    EXPECT_EQ(viewModel_->inputTextFieldStringVar.value(), "");
    EXPECT_EQ(shown().emailBottomLineColor, kEmpty);
    EXPECT_TRUE(shown().emailTextfieldClearBtnHidden);
    EXPECT_FALSE(shown().loginBtnEnabled);

    // Set past the filter, which would have trimmed it, to show that updateState() itself treats
    // blanks as no input.
    shown().emailText = "   ";
    screen_->updateState();
    EXPECT_TRUE(shown().emailTextfieldClearBtnHidden) << "spaces only count as empty";
    EXPECT_TRUE(shown().countryCodeViewHidden);
}

TEST_F(ScreenModelTest, ChangeAccountIdAlertsFirstThenChecksTheDomain)
{
    // As the view model ends a kept session: its input holds the address, then the state comes.
    viewModel_->inputTextFieldStringVar.accept("user@corp.example");
    // The call returns with the alert shown and the domain check started but not yet answered,
    // which is why the next lines can look at the state in between.
    screen_->render(UI::changeAccountID(Account::email("user@corp.example")));
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0], "alert: " + localizedString("login_error_autologout"));
    EXPECT_FALSE(verifyingAtAlert_) << "the alert comes before the domain check";
    EXPECT_TRUE(viewModel_->isVerifying);
    EXPECT_EQ(viewModel_->uiStatusVar.value().kind, UI::Case::loadingAccount);
    EXPECT_EQ(shown().emailText, "user@corp.example");
    // Waits for the answer so that no check is still running when the Kalto account is rendered
    // below.
    EXPECT_TRUE(pumpUntil([&] { return !viewModel_->isVerifying; })) << "the service answers the check";

    // A Kalto account goes back to an empty input screen.
    screen_->render(UI::changeAccountID(Account::kalto("k@corp.example")));
    // The address of the Kalto account is not carried over, and the text left by the first account
    // is gone.
    EXPECT_EQ(shown().emailText, "");
    EXPECT_FALSE(shown().loginCheckViewHidden);
    EXPECT_TRUE(shown().webViewHidden);
}

TEST_F(ScreenModelTest, ChangeAccountIdTextPerFlavour)
{
    // If both keys gave the same text, the loop below could not tell which one was used.
    ASSERT_NE(localizedString("login_error_cookie_expired"), localizedString("login_error_autologout"));
    for (const TargetType type :
         {TargetType::kaltoPemra, TargetType::pemra, TargetType::calveropemra, TargetType::calveropemraGov}) {
        setFlavour(type);
        events_.clear();
        // Called directly, without render(), so only the choice of the alert text is under test.
        // Just pemra uses the expired-cookie text.
        screen_->displayChangeIDUI(Account::phone({"010-1234-5678", "+82"}));
        ASSERT_EQ(events_.size(), 1u);
        const char* key = type == TargetType::pemra ? "login_error_cookie_expired" : "login_error_autologout";
        EXPECT_EQ(events_[0], "alert: " + localizedString(key)) << rawValue(type);
    }
}

TEST_F(ScreenModelTest, AccountFillsTheForm)
{
    // The names are taken from the country list instead of being written out here, so the test
    // follows the list and depends only on "+82" being in it.
    const std::vector<CountryCode> countries = CountryCodes::shared().countryCodeList(Language::korean);
    const auto korea = std::ranges::find_if(countries, [](const CountryCode& c) { return c.countryCodeView == "+82"; });
    ASSERT_NE(korea, countries.end());

    screen_->config(Account::phone({"010-1234-5678", "+82"}));
    EXPECT_EQ(shown().emailText, "010-1234-5678");
    EXPECT_EQ(shown().countryCodeLabel, korea->countryNameKor) << "the fixture's language is Korean";
    EXPECT_EQ(shown().inputDescription, localizedString("com_login_recent_phone"));

    screen_->config(Account::phone({"010-1234-5678", "+999"}));
    EXPECT_EQ(shown().countryCodeLabel, "") << "a country that is not listed leaves the label empty";

    // Only the manager is set up again and screen_ stays the same, so config() has to ask for the
    // language on each call.
    for (const Language language : {Language::chineseSimple, Language::chineseTradition}) {
        KPLoginManager::Config chinese = flowConfig();
        chinese.language = language;
        KPLoginManager::shared().setUp(chinese);
        screen_->config(Account::phone({"010-1234-5678", "+82"}));
        EXPECT_EQ(shown().countryCodeLabel, korea->countryNameEng) << "Chinese shows the English name";
    }

    setFlavour(TargetType::pemra);
    screen_->config(Account::email("a@b.example"));
    EXPECT_EQ(shown().inputDescription, localizedString("com_login_title_qob"));
    EXPECT_EQ(shown().placeholder, localizedString("login_account_placeholder_qob"));
    // This text would open the country area at width 165 in the default flavour, as the status
    // test shows. Here the area stays hidden at width 20 and the text is treated as an account
    // name.
    shown().emailText = "010-1234-5678";
    screen_->updateState();
    EXPECT_TRUE(shown().countryCodeViewHidden) << "pemra never takes a phone number";
    EXPECT_EQ(shown().countryCodeWidth, 20);
}

TEST_F(ScreenModelTest, CountryChooserKeepsTheCountryOnAClickBelowTheRows)
{
    // A selection other than the first, so that falling back to row 0 would be noticed.
    viewModel_->countryCodeSelectedIndexVar.accept(2);
    screen_->openCountryList();
    EXPECT_FALSE(shown().countryCodeContainerViewHidden);
    EXPECT_EQ(shown().countryCodeArrowImage, "ic8_arrow_up");
    // Row -1 means that no row was hit. The list closes all the same, but the stored index 2 must
    // not be overwritten with -1.
    screen_->chooseCountry(-1, 10);
    EXPECT_EQ(viewModel_->countryCodeSelectedIndexVar.value(), 2);
    EXPECT_TRUE(shown().countryCodeContainerViewHidden);
    EXPECT_EQ(shown().countryCodeArrowImage, "ic8_arrow_down");
    screen_->openCountryList();
    screen_->chooseCountry(5, 10);
    EXPECT_EQ(viewModel_->countryCodeSelectedIndexVar.value(), 5);
}

TEST(LoginBrandingTest, TablePerFlavour)
{
    struct Row
    {
        TargetType type;
        bool otherHidden;
        // An empty optional means that the branding says nothing about the value. It is not equal
        // to 0 or false, so the table also catches a flavour that sets a value it should leave
        // alone. This is the case in the two flavours that hide the other-login area, where its
        // height and contents do not matter.
        std::optional<int> otherHeight;
        std::optional<bool> calveroHidden;
        std::optional<int> kaltoTop;
        bool forgetHidden;
        std::string logo;
        std::string copyright;
        bool termsHidden;
    };
    const Row rows[] = {
        {TargetType::kaltoPemra, false, 186, true, 18, false, "bi-kp-single", "", false},
        {TargetType::pemra, true, std::nullopt, std::nullopt, std::nullopt, true, "bi-p-single", "copyright", true},
        {TargetType::calveropemra, false, 174, false, 74, false, "bi-vq-single", "copyright_vq", true},
        {TargetType::calveropemraGov, true, std::nullopt, std::nullopt, std::nullopt, false,
         "info_logo_vq_gov_en_green", "copyright_vq", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(rawValue(row.type)));
        const LoginBranding branding = loginBranding(row.type, Language::english, std::nullopt);
        EXPECT_EQ(branding.otherLoginViewHidden, row.otherHidden);
        EXPECT_EQ(branding.otherLoginViewHeight, row.otherHeight);
        EXPECT_EQ(branding.calveroLoginHidden, row.calveroHidden);
        EXPECT_EQ(branding.kaltoLoginMarginTop, row.kaltoTop);
        EXPECT_EQ(branding.forgetContainerViewHidden, row.forgetHidden);
        EXPECT_EQ(branding.logoImage, row.logo);
        EXPECT_EQ(branding.ssoCopyRightImage, row.copyright);
        EXPECT_EQ(branding.kaltoTermsViewHidden, row.termsHidden);
    }
    // The government logo is the one checked in two languages: English gives the "en" image in the
    // table, Korean the "kr" image here.
    EXPECT_EQ(loginBranding(TargetType::calveropemraGov, Language::korean, std::nullopt).logoImage,
              "info_logo_vq_gov_kr_green");
    EXPECT_EQ(loginBranding(TargetType::calveropemraGov, Language::korean, std::nullopt).loginImageHeight, 51);

    const LoginBranding empty = loginBranding(TargetType::pemra, Language::english, std::string());
    EXPECT_FALSE(empty.titleVisible) << "an empty custom title counts as none";
    EXPECT_EQ(empty.title, localizedString("login_start"));
    const LoginBranding custom = loginBranding(TargetType::pemra, Language::english, std::string("Corp Drive"));
    EXPECT_TRUE(custom.titleVisible);
    EXPECT_EQ(custom.title, "Corp Drive");
}

TEST_F(ScreenModelTest, TermsLinkRangesCoverTheirTexts)
{
    // In English UTF-16 offsets are byte offsets.
    KPLoginManager::Config english = flowConfig();
    english.language = Language::english;
    KPLoginManager::shared().setUp(english);
    const LoginTerms terms = loginTerms();
    // A range is a start and a length, not a start and an end: (5, 3) stands for characters 5, 6
    // and 7. A start beyond the sentence makes substr() throw, which also fails the test.
    const auto text = [&](std::pair<int, int> range) {
        return terms.sentence.substr(static_cast<std::size_t>(range.first), static_cast<std::size_t>(range.second));
    };
    EXPECT_EQ(text(terms.guideTermsRange), terms.guideText);
    EXPECT_EQ(text(terms.privacyPolicyRange), terms.privacyText);
    EXPECT_LT(terms.guideTermsRange.first, terms.privacyPolicyRange.first);
}

} // namespace
} // namespace kptest
