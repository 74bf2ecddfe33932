/*
 * Builds the terms sentence as rich text and opens the page behind a clicked link. The sentence
 * and the positions of its two links come from loginTerms, and each link carries a short name
 * instead of an address. Only on a click is that name joined with the host from the current
 * configuration and passed to the system's opener, so a later configuration needs no rebuilt text.
 */
#include "KPLogin/UI/DisableSelectableTextView.h"

#include "KPLogin/Controller/KPLog.h"
#include "KPLogin/Controller/KPLoginManager.h"
#include "KPLogin/Controller/LoginScreenModel.h"
#include "KPLogin/UI/KPQtConvert.h"
#include "platform/process/UrlOpener.h"

#include <QUrl>

namespace kpui {

namespace {

constexpr const char* kTermsLink = "terms";
constexpr const char* kPrivacyLink = "privacy";
constexpr const char* kTermsPath = "/kp-login-terms";
constexpr const char* kPrivacyPath = "/kp-login-privacy";

QString linkHtml(const QString& href, const QString& text)
{
    // The text is escaped because the label reads it as HTML. Both arguments are filled in one
    // pass, so a percent sign with a digit in the text is not taken for a placeholder.
    return QStringLiteral("<a href=\"%1\" style=\"color:#434343; text-decoration:underline;\">%2</a>")
        .arg(href, text.toHtmlEscaped());
}

} // namespace

DisableSelectableTextView::DisableSelectableTextView(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    connect(this, &QLabel::linkActivated, this, [this](const QString& link) { openLink(link); });
}

void DisableSelectableTextView::setupTermsLabel()
{
    const LoginTerms terms = loginTerms();
    const QString sentence = qs(terms.sentence);
    QString html;
    int at = 0;
    const auto appendPlain = [&](int until) { html += sentence.mid(at, until - at).toHtmlEscaped(); };
    // The links in the order they stand in the sentence.
    std::vector<std::tuple<int, int, QString>> links{
        {terms.guideTermsRange.first, terms.guideTermsRange.second, kTermsLink},
        {terms.privacyPolicyRange.first, terms.privacyPolicyRange.second, kPrivacyLink}};
    // Tuples compare by location first, which lets the loop run through the sentence once from
    // left to right.
    std::ranges::sort(links);
    for (const auto& [location, length, href] : links) {
        // A range that starts before the text already written is skipped, so no characters appear
        // twice. With links at 10 (length 5) and 20 (length 7), the plain pieces are 0 to 10, 15
        // to 20 and 27 to the end.
        if (location < at)
            continue;
        appendPlain(location);
        html += linkHtml(href, sentence.mid(location, length));
        at = location + length;
    }
    appendPlain(static_cast<int>(sentence.size()));
    setText(QStringLiteral("<span style=\"color:#767676; font-size:12pt;\">%1</span>").arg(html));
}

std::string DisableSelectableTextView::documentationHost()
{
    const auto& config = KPLoginManager::shared().config();
    if (!config)
        return {};
    const QUrl service(qs(config->quivenUrl));
    return service.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString().toStdString();
}

std::string DisableSelectableTextView::pageForLink(const QString& link, const std::string& host)
{
    if (link == QLatin1String(kTermsLink))
        return host + kTermsPath;
    if (link == QLatin1String(kPrivacyLink))
        return host + kPrivacyPath;
    // An unknown link gives an empty page, on which openLink stops.
    return {};
}

void DisableSelectableTextView::openLink(const QString& link)
{
    const std::string page = pageForLink(link, documentationHost());
    if (page.empty())
        return;
    kplog::info("[Login] open terms page");
    platform::UrlOpener::open(page);
}

} // namespace kpui
