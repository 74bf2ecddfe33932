/*
 * Builds the login screen in code and updates it from a screen state. The constructor stacks the
 * web page, its spinner, the input form and the browser sign-in panel in one grid cell, puts the
 * bottom bar beneath and floats the country list above. setUpControls then gives texts and styles,
 * applyBranding adjusts them, and apply copies a LoginScreen onto the widgets as often as needed.
 * No signal is connected here; the widgets are public fields so that the owner can wire them. The
 * country list and the button over the country code are placed by hand, outside the layouts.
 */
#include "KPLogin/UI/LoginView.h"

#include "KPLogin/Library/CocoaExtension/KPLocalizedString.h"
#include "KPLogin/UI/CountryCodeCellView.h"
#include "KPLogin/UI/CursorMoveTableView.h"
#include "KPLogin/UI/DisableSelectableTextView.h"
#include "KPLogin/UI/FlatButton.h"
#include "KPLogin/UI/KPQtConvert.h"
#include "KPLogin/UI/LoginOptionButtonCell.h"
#include "KPLogin/UI/LoginTextFieldCell.h"
#include "KPLogin/UI/LoginUsingOtherAccountTextField.h"
#include "KPLogin/UI/MouseMoveWindowImageView.h"

#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace kpui {

namespace {

constexpr int kFormMargin = 40;
// Also the fallback when the branding gives no logo height, and the height at which the sign-in
// panel's logo is always drawn.
constexpr int kLogoHeight = 44;
constexpr int kInputHeight = 50;
constexpr int kButtonHeight = 44;
// Fixed, so a longer list of countries scrolls inside the box instead of growing it.
constexpr int kCountryListHeight = 224;

// A clear button paints nothing of its own while enabled, so it can lie over other widgets or
// carry just an icon; the other three differ only in their colours.
enum class ButtonKind { clear, primary, partner, link };

// The form's four custom button looks; none has dim colours, all are disabled in #CCCCCC with radius 1.
KPStyle formStyle(ButtonKind kind, const std::string& title, double pointSize, bool pointHand)
{
    KPStyle::CustomConfig config;
    config.title = title;
    config.titleFont = {pointSize, false};
    config.disabledBgColor = KPColor::rgb(0xCC, 0xCC, 0xCC);
    config.roundedRadius = 1;
    config.pointHand = pointHand;
    const KPColor white = KPColor::white();
    switch (kind) {
    case ButtonKind::clear:
        // One transparent colour goes to title, fill and border alike, for the normal and the
        // hovered state, so what lies beneath the button stays visible.
        config.normalTitleColor = config.normalFillColor = config.normalBorderColor = KPColor::clear();
        config.mouseOverTitleColor = config.mouseOverFillColor = config.mouseOverBorderColor = KPColor::clear();
        break;
    case ButtonKind::primary:
        config.normalTitleColor = white;
        config.normalFillColor = KPColor::rgb(0x15, 0x7E, 0xFB);
        config.normalBorderColor = KPColor::rgb(0x1E, 0x73, 0xD9);
        config.mouseOverTitleColor = white;
        config.mouseOverFillColor = config.mouseOverBorderColor = KPColor::rgb(0x14, 0x78, 0xEF);
        break;
    case ButtonKind::partner:
        config.normalTitleColor = config.mouseOverTitleColor = KPColor::rgb(0x22, 0x22, 0x22);
        config.normalFillColor = white;
        config.normalBorderColor = config.mouseOverBorderColor = KPColor::rgb(0xC5, 0xC5, 0xC6);
        config.mouseOverFillColor = KPColor::rgb(0xF2, 0xF2, 0xF2);
        break;
    case ButtonKind::link:
        config.normalTitleColor = KPColor::rgb(0x66, 0x66, 0x66);
        config.mouseOverTitleColor = KPColor::rgb(0x22, 0x22, 0x22);
        config.normalFillColor = config.normalBorderColor = white;
        config.mouseOverFillColor = config.mouseOverBorderColor = white;
        break;
    }
    return KPStyle::custom(std::move(config));
}

// QLabel draws its text in the palette's WindowText colour, hence the palette change. Wrapping is
// switched on for each label made here, so one that must stay on a single line has to switch it
// off afterwards, as the country code label does.
QLabel* makeLabel(QWidget* parent, int pointSize, const QColor& colour, Qt::Alignment alignment = Qt::AlignCenter)
{
    auto* label = new QLabel(parent);
    QFont labelFont = label->font();
    labelFont.setPointSize(pointSize);
    label->setFont(labelFont);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    label->setAlignment(alignment);
    label->setWordWrap(true);
    return label;
}

QProgressBar* makeSpinner(QWidget* parent)
{
    auto* spinner = new QProgressBar(parent);
    // A range from 0 to 0 puts QProgressBar into its busy mode, which shows activity without any
    // progress value being set.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 4);
    return spinner;
}

void fillBackground(QWidget* widget, const QColor& colour)
{
    // A child widget normally paints no background, so without this flag the Window colour set
    // below would not appear.
    widget->setAutoFillBackground(true);
    QPalette colours = widget->palette();
    colours.setColor(QPalette::Window, colour);
    widget->setPalette(colours);
}

} // namespace

// Reads the SVG's natural size first, scales the width to the wanted height and renders once at
// the final pixel size. An empty name gives a null pixmap, which clears a label it is set on.
QPixmap kploginImage(const std::string& name, int height)
{
    if (name.empty())
        return {};
    QImageReader reader(QStringLiteral(":/kplogin/%1.svg").arg(qs(name)));
    const QSize natural = reader.size();
    // Keeps the aspect ratio in whole pixels: a 300 by 100 drawing at height 44 becomes 300 * 44 /
    // 100 = 132 wide. An unreadable size has no positive height, which avoids a division by zero
    // and falls back to a square.
    const int width = natural.height() > 0 ? natural.width() * height / natural.height() : height;
    // Drawn at the screen's density so the image stays sharp.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // On a screen of ratio 2, a 132 by 44 image is rendered with 264 by 88 pixels.
    reader.setScaledSize(QSize(width, height) * ratio);
    QPixmap image = QPixmap::fromImageReader(&reader);
    // Tells Qt that the extra pixels are density and not size; without it the image would be laid
    // out twice as large on a screen of ratio 2.
    image.setDevicePixelRatio(ratio);
    return image;
}

LoginView::LoginView(QWidget* web, QWidget* parent) : QWidget(parent)
{
    fillBackground(this, Qt::white);
    containerView = new QWidget(this);
    auto* grid = new QGridLayout(containerView);
    grid->setContentsMargins(0, 0, 0, 0);

    // An absent browser widget is replaced by an empty one, so the rest of the class can use
    // webView without a null check. setParent hands ownership to the container.
    webView = web ? web : new QWidget();
    webView->setParent(containerView);
    webView->hide();
    grid->addWidget(webView, 0, 0);
    // Widgets sharing a grid cell overlap in the order they were added to the parent, later ones
    // on top, so the spinner has to be made after the page to be seen over it.
    webLoadingIndicator = makeSpinner(containerView);
    webLoadingIndicator->hide();
    grid->addWidget(webLoadingIndicator, 0, 0, Qt::AlignCenter);

    buildInputPanel();
    grid->addWidget(loginCheckView, 0, 0);
    buildSsoPanel();
    grid->addWidget(ssoView, 0, 0);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The stretch of 1 gives the container all the height the bottom bar does not use, and the
    // whole height while the bar is hidden.
    column->addWidget(containerView, 1);
    buildBottomBar();
    column->addWidget(bottomChangeLoginTypeView);
    // Built last and as a direct child of this view, so it lies above both the container and the
    // bottom bar.
    buildCountryList();
}

void LoginView::buildInputPanel()
{
    loginCheckView = new QWidget(containerView);
    auto* column = new QVBoxLayout(loginCheckView);
    column->setContentsMargins(kFormMargin, 48, kFormMargin, 24);
    column->setSpacing(0);

    logoImageView = new MouseMoveWindowImageView(loginCheckView);
    logoImageView->setAlignment(Qt::AlignCenter);
    logoImageView->setFixedHeight(kLogoHeight);
    column->addWidget(logoImageView);
    column->addSpacing(36);

    inputDescriptionLabel = makeLabel(loginCheckView, 14, QColor(0x33, 0x33, 0x33), Qt::AlignLeft);
    column->addWidget(inputDescriptionLabel);

    emailContainerView = new QWidget(loginCheckView);
    emailContainerView->setFixedHeight(kInputHeight);
    auto* row = new QHBoxLayout(emailContainerView);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // This outer box exists for its width: apply fixes it to the width the country code needs, or
    // to 0 so that the text field starts at the left edge.
    phoneContainerView = new QWidget(emailContainerView);
    auto* phoneRow = new QHBoxLayout(phoneContainerView);
    phoneRow->setContentsMargins(0, 0, 0, 0);
    countryCodeView = new QWidget(phoneContainerView);
    auto* countryRow = new QHBoxLayout(countryCodeView);
    countryRow->setContentsMargins(0, 14, 6, 0);
    countryCodeLabel = makeLabel(countryCodeView, 13, QColor(0x22, 0x22, 0x22), Qt::AlignLeft | Qt::AlignVCenter);
    countryCodeLabel->setWordWrap(false);
    countryCodeArrowImage = new QLabel(countryCodeView);
    countryRow->addWidget(countryCodeLabel, 1);
    countryRow->addWidget(countryCodeArrowImage);
    // Made after the label and the arrow and therefore above them. It is in no layout; resizeEvent
    // stretches it over the country code, so that a click on either the text or the arrow reaches
    // this one button.
    showCountryCodeListBtn = new FlatButton(countryCodeView);
    phoneRow->addWidget(countryCodeView);
    row->addWidget(phoneContainerView);
    emailTextField = new LoginTextFieldCell(emailContainerView);
    QFont inputFont = emailTextField->font();
    inputFont.setPointSize(16);
    emailTextField->setFont(inputFont);
    // The stretch lets the field take the width left between the country code and the clear
    // button.
    row->addWidget(emailTextField, 1);
    emailTextfieldClearBtn = new FlatButton(emailContainerView);
    emailTextfieldClearBtn->setFixedSize(28, 28);
    row->addWidget(emailTextfieldClearBtn, 0, Qt::AlignBottom);
    column->addWidget(emailContainerView);

    // The line is a frame one pixel high that shows nothing but its background, which is why apply
    // recolours it through fillBackground.
    emailBottomLine = new QFrame(loginCheckView);
    emailBottomLine->setFixedHeight(1);
    emailBottomLine->setAutoFillBackground(true);
    column->addWidget(emailBottomLine);

    errorInfoView = new QWidget(loginCheckView);
    auto* errorRow = new QHBoxLayout(errorInfoView);
    errorRow->setContentsMargins(0, 6, 0, 0);
    errorInfoLabel = makeLabel(errorInfoView, 12, QColor(0xFD, 0x47, 0x2B), Qt::AlignLeft);
    errorRow->addWidget(errorInfoLabel);
    column->addWidget(errorInfoView);

    // An empty widget is used here and not layout spacing, because apply changes this gap with
    // each screen state by setting the widget's height.
    loginMarginSpacer_ = new QWidget(loginCheckView);
    column->addWidget(loginMarginSpacer_);
    loginBtn = new FlatButton(loginCheckView);
    loginBtn->setFixedHeight(kButtonHeight);
    // The button carries a row of its own, so the spinner and the title label sit inside it,
    // centred, and apply can show or hide each one separately.
    auto* loadingRow = new QHBoxLayout(loginBtn);
    loadingRow->setAlignment(Qt::AlignCenter);
    loginButtonLoading = makeSpinner(loginBtn);
    // Overrides the 120 pixels set by makeSpinner, which would be too wide beside the title.
    loginButtonLoading->setFixedWidth(24);
    loginButtonTitleLabel = makeLabel(loginBtn, 14, Qt::white);
    loadingRow->addWidget(loginButtonLoading);
    loadingRow->addWidget(loginButtonTitleLabel);
    column->addWidget(loginBtn);
    column->addSpacing(10);

    autoLoginCheckBox = new LoginOptionButtonCell(loginCheckView);
    column->addWidget(autoLoginCheckBox);

    forgetContainerView = new QWidget(loginCheckView);
    auto* forgetRow = new QHBoxLayout(forgetContainerView);
    forgetRow->setContentsMargins(0, 4, 0, 0);
    forgetIdButton = new FlatButton(forgetContainerView);
    forgetIdButton->setFixedHeight(24);
    forgetRow->addStretch();
    forgetRow->addWidget(forgetIdButton);
    forgetRow->addStretch();
    column->addWidget(forgetContainerView);

    otherLoginView = new QWidget(loginCheckView);
    auto* other = new QVBoxLayout(otherLoginView);
    other->setContentsMargins(0, 12, 0, 0);
    other->setSpacing(8);
    otherContentLabel = makeLabel(otherLoginView, 12, QColor(0x99, 0x99, 0x99));
    other->addWidget(otherContentLabel);
    kaltoLoginMarginSpacer_ = new QWidget(otherLoginView);
    other->addWidget(kaltoLoginMarginSpacer_);
    kaltoLoginBtn = new FlatButton(otherLoginView);
    kaltoLoginBtn->setFixedHeight(kButtonHeight);
    other->addWidget(kaltoLoginBtn);
    // Created without a parent; addLayout below makes the column its owner.
    auto* calveroRow = new QHBoxLayout();
    calveroLoginLogo = new QLabel(otherLoginView);
    calveroLoginLogo->setPixmap(kploginImage("calvero_logo", 20));
    calveroLoginBtn = new FlatButton(otherLoginView);
    calveroLoginBtn->setFixedHeight(kButtonHeight);
    calveroRow->addWidget(calveroLoginLogo);
    calveroRow->addWidget(calveroLoginBtn, 1);
    other->addLayout(calveroRow);
    // Takes up the spare height when the branding fixes the panel taller than its contents, so the
    // buttons stay together at the top.
    other->addStretch(1);
    column->addWidget(otherLoginView);

    // Absorbs the remaining height of the form and so holds the terms at the bottom edge.
    column->addStretch(1);
    kaltoTermsView = new QWidget(loginCheckView);
    auto* terms = new QVBoxLayout(kaltoTermsView);
    terms->setContentsMargins(0, 0, 0, 0);
    kaltoTermsLabel = new DisableSelectableTextView(kaltoTermsView);
    terms->addWidget(kaltoTermsLabel);
    column->addWidget(kaltoTermsView);
}

// The list is an overlay with two layers: a transparent button filling the view and, above it, the
// bordered box with the table. Neither has a position yet; layOutCountryList sets the geometry
// when the list is shown.
void LoginView::buildCountryList()
{
    countryCodeContainerView = new QWidget(this);
    countryCodeContainerView->hide();
    // Made before the box, so it lies behind it: clicks beside the box land on this button, which
    // the window controller uses to close the list, while clicks on the box do not.
    hideCountryCodeListBtn = new QPushButton(countryCodeContainerView);
    hideCountryCodeListBtn->setFlat(true);
    hideCountryCodeListBtn->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    countryCodeListBox = new QFrame(countryCodeContainerView);
    countryCodeListBox->setFrameShape(QFrame::Box);
    // The name limits the style rule below to this one frame. A bare QFrame selector would also
    // match the widgets inside that derive from QFrame, the table among them, and give them a
    // border too.
    countryCodeListBox->setObjectName(QStringLiteral("countryCodeListBox"));
    countryCodeListBox->setStyleSheet(
        QStringLiteral("QFrame#countryCodeListBox { border: 1px solid #D2D2D2; background: white; }"));
    auto* box = new QVBoxLayout(countryCodeListBox);
    // Leaves the one-pixel border uncovered by the table.
    box->setContentsMargins(1, 1, 1, 1);
    countryCodeTableView = new CountryCodeTableView(countryCodeListBox);
    countryCodeTableView->setStyleSheet(QStringLiteral("QTableView { border: none; }"));
    // The table is given as parent because setItemDelegate and setModel take no ownership; this
    // way delegate and model are deleted together with the table.
    countryCodeCellView = new CountryCodeCellView(countryCodeTableView);
    countryCodeTableView->setItemDelegate(countryCodeCellView);
    countryCodeTableView->cellView = countryCodeCellView;
    countryCodeRows = new QStandardItemModel(countryCodeTableView);
    countryCodeTableView->setModel(countryCodeRows);
    // The row height comes from the delegate's constant, so the space per row and what the
    // delegate draws stay in step.
    countryCodeTableView->verticalHeader()->setDefaultSectionSize(CountryCodeCellView::kRowHeight);
    box->addWidget(countryCodeTableView);
}

void LoginView::buildBottomBar()
{
    bottomChangeLoginTypeView = new QFrame(this);
    bottomChangeLoginTypeView->setFixedHeight(48);
    bottomChangeLoginTypeView->setObjectName(QStringLiteral("bottomChangeLoginTypeView"));
    bottomChangeLoginTypeView->setStyleSheet(
        QStringLiteral("QFrame#bottomChangeLoginTypeView { border-top: 1px solid #E6E6E6; }"));
    fillBackground(bottomChangeLoginTypeView, Qt::white);
    auto* row = new QHBoxLayout(bottomChangeLoginTypeView);
    row->setContentsMargins(0, 0, 0, 0);
    otherAccountBtn = new QPushButton(bottomChangeLoginTypeView);
    otherAccountBtn->setFlat(true);
    otherAccountBtn->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    // The label fills the button through this inner layout, so the text the user points at is the
    // label and the click belongs to the button around it.
    auto* inButton = new QHBoxLayout(otherAccountBtn);
    inButton->setContentsMargins(0, 0, 0, 0);
    userOtherAccountLabel = new LoginUsingOtherAccountTextField(otherAccountBtn);
    // The label must go on receiving mouse events, since its underline depends on enter and leave.
    // Presses on plain label text are not consumed by QLabel and pass up to the button.
    userOtherAccountLabel->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    inButton->addWidget(userOtherAccountLabel);
    row->addWidget(otherAccountBtn);
    bottomChangeLoginTypeView->hide();
}

void LoginView::buildSsoPanel()
{
    ssoView = new QWidget(containerView);
    // The panel shares its cell with the form and the page, so it needs an opaque background to
    // cover them.
    fillBackground(ssoView, Qt::white);
    auto* column = new QVBoxLayout(ssoView);
    column->setContentsMargins(kFormMargin, 60, kFormMargin, 24);
    column->setSpacing(16);
    ssoLogoImageView = new MouseMoveWindowImageView(ssoView);
    ssoLogoImageView->setAlignment(Qt::AlignCenter);
    column->addWidget(ssoLogoImageView);
    column->addSpacing(20);
    ossTitleLabel = makeLabel(ssoView, 16, QColor(0x22, 0x22, 0x22));
    column->addWidget(ossTitleLabel);
    ossSubTitleLabel = makeLabel(ssoView, 12, QColor(0x76, 0x76, 0x76));
    column->addWidget(ossSubTitleLabel);
    ssoLoadingIndicator = makeSpinner(ssoView);
    column->addWidget(ssoLoadingIndicator, 0, Qt::AlignCenter);
    openBrowserButton = new FlatButton(ssoView);
    openBrowserButton->setFixedHeight(kButtonHeight);
    column->addWidget(openBrowserButton);
    column->addStretch(1);
    ssoCopyRightImageView = new QLabel(ssoView);
    ssoCopyRightImageView->setAlignment(Qt::AlignCenter);
    column->addWidget(ssoCopyRightImageView);
    ssoView->hide();
}

// Call this before applyBranding: it hides the terms unconditionally, and the branding then
// decides whether they show. The flavour affects only the input's placeholder text.
void LoginView::setUpControls(bool pemraFlavour)
{
    emailTextField->setPlaceholderText(
        qs(localizedString(pemraFlavour ? "login_account_placeholder_qob" : "com_login_field")));
    QPalette placeholder = emailTextField->palette();
    placeholder.setColor(QPalette::PlaceholderText, QColor(0xD0, 0xD0, 0xD0));
    emailTextField->setPalette(placeholder);
    // With an empty title and transparent colours, the icon set next is all that is seen of this
    // button.
    emailTextfieldClearBtn->setFlatButtonStyle(formStyle(ButtonKind::clear, "", 20, true));
    emailTextfieldClearBtn->setIcon(QIcon(QStringLiteral(":/kplogin/clear.svg")));
    emailTextfieldClearBtn->hide();
    showCountryCodeListBtn->setFlatButtonStyle(formStyle(ButtonKind::clear, "", 13, true));
    errorInfoView->hide();
    loginButtonLoading->hide();
    loginButtonTitleLabel->setText(qs(localizedString("login_start")));
    loginBtn->setFlatButtonStyle(formStyle(ButtonKind::primary, localizedString("login_start"), 14, true));
    kaltoLoginBtn->setFlatButtonStyle(
        formStyle(ButtonKind::partner, localizedString("login_kaltologin_btn"), 14, true));
    calveroLoginBtn->setFlatButtonStyle(
        formStyle(ButtonKind::partner, localizedString("login_calveroid_btn"), 14, true));
    otherContentLabel->setText(qs(localizedString("login_kaltologin_or")));
    kaltoTermsView->hide();
    forgetIdButton->setFlatButtonStyle(formStyle(ButtonKind::link, localizedString("com_login_findId"), 12, true));
    userOtherAccountLabel->setText(qs(localizedString("login_switch_account")));
    openBrowserButton->setFlatButtonStyle(
        formStyle(ButtonKind::primary, localizedString("sso_browser_btn1"), 14, false));
    ossTitleLabel->setText(qs(localizedString("sso_browser_note1")));
    // Two translated notes are joined with a line break, so one label shows both, one below the
    // other.
    ossSubTitleLabel->setText(qs(localizedString("sso_browser_note2") + "\n" + localizedString("sso_browser_note4")));
}

// The plain flags are applied each time, while an optional value that is not set leaves the
// control as it was. Images are rendered here at their final height, so a changed logo height
// needs another call.
void LoginView::applyBranding(const LoginBranding& branding)
{
    inputDescriptionLabel->show();
    otherLoginView->setHidden(branding.otherLoginViewHidden);
    if (branding.otherLoginViewHeight)
        otherLoginView->setFixedHeight(*branding.otherLoginViewHeight);
    if (branding.calveroLoginHidden) {
        calveroLoginBtn->setHidden(*branding.calveroLoginHidden);
        calveroLoginLogo->setHidden(*branding.calveroLoginHidden);
    }
    if (branding.kaltoLoginMarginTop)
        kaltoLoginMarginSpacer_->setFixedHeight(*branding.kaltoLoginMarginTop - 8);
    forgetContainerView->setHidden(branding.forgetContainerViewHidden);
    // The form's logo follows the branding's height, while the sign-in panel's logo below keeps
    // the default of 44.
    const int logoHeight = branding.loginImageHeight.value_or(kLogoHeight);
    logoImageView->setFixedHeight(logoHeight);
    logoImageView->setPixmap(kploginImage(branding.logoImage, logoHeight));
    ssoLogoImageView->setPixmap(kploginImage(branding.logoImage, kLogoHeight));
    ssoCopyRightImageView->setPixmap(kploginImage(branding.ssoCopyRightImage, 14));
    kaltoTermsView->setHidden(branding.kaltoTermsViewHidden);
}

// Copies the complete state on every call and keeps no record of what changed, so repeated calls
// with the same state have to be harmless. The two steps where repetition would disturb the user,
// moving the focus and replacing the typed text, are guarded by comparisons.
void LoginView::apply(const LoginScreen& screen)
{
    webView->setHidden(screen.webViewHidden);
    // The login page takes the keyboard once it has loaded: what the user types next goes into its fields (not
    // the key that asked for the page).
    const bool pageShown = !screen.webViewHidden && !screen.webLoadingIndicatorRunning;
    // Only the change from not shown to shown moves the focus. For loading, loaded, loaded the
    // second call does it and the third does not; otherwise each refresh would pull the keyboard
    // back to the page.
    if (pageShown && !pageShown_)
        webView->setFocus(Qt::OtherFocusReason);
    pageShown_ = pageShown;
    loginCheckView->setHidden(screen.loginCheckViewHidden);
    // Two fields of the state govern the spinner: it appears only when it is running and not
    // hidden.
    webLoadingIndicator->setHidden(screen.webLoadingIndicatorHidden || !screen.webLoadingIndicatorRunning);
    bottomChangeLoginTypeView->setHidden(screen.bottomChangeLoginTypeViewHidden);
    otherAccountBtn->setEnabled(screen.otherAccountBtnEnabled);
    fillBackground(this, toQColor(screen.windowBackground));
    fillBackground(containerView, toQColor(screen.windowBackground));

    // Calling setText moves the caret to the end and drops the undo history, so text that already
    // matches is left alone while the user types.
    if (emailTextField->text() != qs(screen.emailText))
        emailTextField->setText(qs(screen.emailText));
    emailTextField->setEnabled(screen.emailTextFieldEnabled);
    emailContainerView->setHidden(screen.emailContainerViewHidden);
    emailTextfieldClearBtn->setHidden(screen.emailTextfieldClearBtnHidden);
    fillBackground(emailBottomLine, toQColor(screen.emailBottomLineColor));
    inputDescriptionLabel->setText(qs(screen.inputDescription));

    countryCodeView->setHidden(screen.countryCodeViewHidden);
    // Hiding the inner view is not enough, because the outer box would keep its fixed width and
    // leave a gap before the field.
    phoneContainerView->setFixedWidth(screen.countryCodeViewHidden ? 0 : screen.countryCodeWidth);
    countryCodeArrowImage->setPixmap(kploginImage(screen.countryCodeArrowImage, 8));
    countryCodeLabel->setText(qs(screen.countryCodeLabel));
    countryCodeContainerView->setHidden(screen.countryCodeContainerViewHidden);
    // The overlay follows no layout, so it is placed again on each call while open, and raised in
    // case another widget was put above it.
    if (!screen.countryCodeContainerViewHidden) {
        layOutCountryList();
        countryCodeContainerView->raise();
    }

    errorInfoView->setHidden(screen.errorInfoViewHidden);
    errorInfoLabel->setText(qs(screen.errorInfoText));
    // A hidden error row takes no space in the layout, so the model supplies the gap above the
    // login button to suit the state.
    loginMarginSpacer_->setFixedHeight(screen.loginMarginTop);
    loginBtn->setEnabled(screen.loginBtnEnabled);
    loginBtn->setText(qs(screen.loginBtnTitle));
    loginButtonLoading->setHidden(screen.loginButtonLoadingHidden);
    loginButtonTitleLabel->setHidden(screen.loginButtonTitleLabelHidden);

    ssoView->setHidden(screen.ssoViewHidden);
    // Brings the panel to the front of the cell it shares with the web page and the form.
    if (!screen.ssoViewHidden)
        ssoView->raise();
    ssoLoadingIndicator->setVisible(screen.ssoLoadingIndicatorRunning);
    forgetIdButton->setEnabled(screen.forgetIdButtonEnabled);
    kaltoLoginBtn->setEnabled(screen.kaltoLoginBtnEnabled);
    calveroLoginBtn->setEnabled(screen.calveroLoginBtnEnabled);
}

// Rebuilds all rows in the order of the vector, so a table row number is also an index into the
// countries. A chosenRow outside the list, such as -1, simply marks no row.
void LoginView::reloadCountries(const std::vector<CountryCode>& countries, Language language, int chosenRow)
{
    // Clearing resets the model, which also drops the table's selection; a caller that needs the
    // selected row must read it before this call.
    countryCodeRows->clear();
    for (std::size_t row = 0; row < countries.size(); ++row) {
        auto* item = new QStandardItem(qs(countryDisplayName(countries[row], language)));
        item->setData(qs(countries[row].countryCodeView), CountryCodeCellView::kCodeRole);
        // The loop index is unsigned and chosenRow is signed, so the cast keeps a negative
        // chosenRow from turning into a huge number.
        const bool chosen = static_cast<int>(row) == chosenRow;
        item->setData(static_cast<int>(chosen ? CountryCodeCellType::click : CountryCodeCellType::normal),
                      CountryCodeCellView::kStateRole);
        // The model takes ownership of the item here.
        countryCodeRows->appendRow(item);
    }
}

void LoginView::layOutCountryList()
{
    countryCodeContainerView->setGeometry(rect());
    hideCountryCodeListBtn->setGeometry(countryCodeContainerView->rect());
    // Finds the point two pixels below the input in this view's coordinates. The overlay starts at
    // (0, 0) of the view, so the same point serves for the box inside it: an input 50 high at (40,
    // 150) puts the list at (40, 202).
    const QPoint below = emailContainerView->mapTo(this, QPoint(0, emailContainerView->height() + 2));
    // The list is as wide as the input, but no narrower than 200.
    countryCodeListBox->setGeometry(below.x(), below.y(), std::max(emailContainerView->width(), 200),
                                    kCountryListHeight);
}

void LoginView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Asks isHidden and not isVisible, so an open list is also placed when the window itself is
    // not on screen yet.
    if (!countryCodeContainerView->isHidden())
        layOutCountryList();
    // Fits the clear button to the current size of the country code, since no layout does so.
    showCountryCodeListBtn->setGeometry(countryCodeView->rect());
}

} // namespace kpui
