#pragma once

#include <QLabel>

#include <string>

namespace kpui {

// The terms sentence: rich text whose two links open the terms and privacy pages of the documentation host;
// the text itself cannot be selected.
class DisableSelectableTextView : public QLabel
{
public:
    explicit DisableSelectableTextView(QWidget* parent = nullptr);

    // Rebuilds the sentence from the framework's texts.
    void setupTermsLabel();
    // The page a link opens: "/kp-login-terms" or "/kp-login-privacy" on `documentationHost`.
    static std::string pageForLink(const QString& link, const std::string& documentationHost);
    // The origin of the configured service address ("https://host"), where the documentation pages live.
    static std::string documentationHost();

private:
    void openLink(const QString& link);
};

} // namespace kpui
