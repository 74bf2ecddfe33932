#pragma once

#include "KPLogin/Controller/LoginScreenModel.h"

#include <QWidget>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QStandardItemModel;

namespace kpui {

class CountryCodeCellView;
class CountryCodeTableView;
class DisableSelectableTextView;
class FlatButton;
class LoginOptionButtonCell;
class LoginTextFieldCell;
class LoginUsingOtherAccountTextField;
class MouseMoveWindowImageView;

// The one view of the login window: every control of the login screen, laid out in code. It shows what the
// screen model says (`apply`) and brands itself per flavour; the window controller wires the controls.
class LoginView : public QWidget
{
public:
    // `webView` is the login pages' browser widget (owned from here on); none leaves an empty page area.
    explicit LoginView(QWidget* webView, QWidget* parent = nullptr);

    void apply(const LoginScreen& screen);
    void applyBranding(const LoginBranding& branding);
    // The flat buttons' styles and the fixed texts.
    void setUpControls(bool pemraFlavour);
    // The country list's rows, the chosen one marked.
    void reloadCountries(const std::vector<CountryCode>& countries, Language language, int chosenRow);
    // Places the open country list under the input.
    void layOutCountryList();

    MouseMoveWindowImageView* logoImageView = nullptr;
    QWidget* containerView = nullptr;
    QWidget* webView = nullptr;
    QProgressBar* webLoadingIndicator = nullptr;
    QWidget* loginCheckView = nullptr;
    QLabel* inputDescriptionLabel = nullptr;
    QFrame* emailBottomLine = nullptr;
    QWidget* emailContainerView = nullptr;
    LoginTextFieldCell* emailTextField = nullptr;
    FlatButton* emailTextfieldClearBtn = nullptr;
    QWidget* phoneContainerView = nullptr;
    QWidget* countryCodeView = nullptr;
    QLabel* countryCodeArrowImage = nullptr;
    QLabel* countryCodeLabel = nullptr;
    FlatButton* showCountryCodeListBtn = nullptr;
    CountryCodeTableView* countryCodeTableView = nullptr;
    CountryCodeCellView* countryCodeCellView = nullptr;
    QStandardItemModel* countryCodeRows = nullptr;
    QWidget* countryCodeContainerView = nullptr;
    QPushButton* hideCountryCodeListBtn = nullptr;
    QFrame* countryCodeListBox = nullptr;
    QWidget* errorInfoView = nullptr;
    QLabel* errorInfoLabel = nullptr;
    QProgressBar* loginButtonLoading = nullptr;
    QLabel* loginButtonTitleLabel = nullptr;
    FlatButton* loginBtn = nullptr;
    QWidget* otherLoginView = nullptr;
    FlatButton* kaltoLoginBtn = nullptr;
    QLabel* calveroLoginLogo = nullptr;
    FlatButton* calveroLoginBtn = nullptr;
    QLabel* otherContentLabel = nullptr;
    DisableSelectableTextView* kaltoTermsLabel = nullptr;
    QWidget* kaltoTermsView = nullptr;
    QWidget* forgetContainerView = nullptr;
    FlatButton* forgetIdButton = nullptr;
    LoginOptionButtonCell* autoLoginCheckBox = nullptr;
    QFrame* bottomChangeLoginTypeView = nullptr;
    LoginUsingOtherAccountTextField* userOtherAccountLabel = nullptr;
    QPushButton* otherAccountBtn = nullptr;
    QWidget* ssoView = nullptr;
    FlatButton* openBrowserButton = nullptr;
    QLabel* ossTitleLabel = nullptr;
    QLabel* ossSubTitleLabel = nullptr;
    QLabel* ssoCopyRightImageView = nullptr;
    MouseMoveWindowImageView* ssoLogoImageView = nullptr;
    QProgressBar* ssoLoadingIndicator = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildInputPanel();
    void buildCountryList();
    void buildBottomBar();
    void buildSsoPanel();

    QWidget* loginMarginSpacer_ = nullptr;
    QWidget* kaltoLoginMarginSpacer_ = nullptr;
    QString logoImage_;
    // The login page has been shown, loaded, since the input panel was last up.
    bool pageShown_ = false;
};

// An image of the framework's resources at a height, none for an empty name.
QPixmap kploginImage(const std::string& name, int height);

} // namespace kpui
