/*
 * Turns a message key into English text for the login and its chain. Each lookup reads one table,
 * built on the first call and then shared, and a key missing there goes on to
 * platform::LocalizedStrings. format() adds a single argument to the text found, or removes the
 * placeholder cleanly when there is no argument.
 */
#include "app/shell/YVLoginText.h"


namespace {

const platform::LocalizedStrings::Table& loginTexts()
{
    static const platform::LocalizedStrings::Table texts{
        {"incorrect username or password", "The login ID or password is incorrect. (%d)"},
        {"user id unable", "This login ID cannot be used."},
        {"no internet, cannot login", "No network connection: you cannot log in now."},
        {"use real ID error", "Log in with your own login ID."},
        {"Policy auth error", "Your organisation asks you to log in on the web page that has opened."},
        {"IDS_WEB_LOGIN_ERROR14", "Logging in from this network address (%@) is not allowed for your organisation."},
        {"no connection info", "The login could not be completed. Try again later."},
        {"Cannot connect to Yorvi server", "Cannot connect to the Yorvi server."},
        {"login user max count", "Your organisation has reached its number of users."},
        {"readOnly error title", "Read-only account"},
        {"com_api_auth_error_alert", "Your session has expired. Please log in again."},
        {"readOnly error content", "Your account can only read files: Yorvi Sync cannot sync with it."},
        {"readOnly error button", "OK"},
        {"sync folder changed alert title", "The sync folder cannot be used"},
        {"sync folder changed alert content",
         "The sync folder is missing or belongs to another user. Choose a sync folder in the preferences."},
        {"sync folder changed alert set button", "Choose Folder"},
        {"sync folder changed alert cancel button", "Cancel"},
    };
    return texts;
}

} // namespace

const platform::LocalizedStrings::Table& YVLoginText::table()
{
    return loginTexts();
}

std::string YVLoginText::text(const std::string& key)
{
    const auto found = loginTexts().find(key);
    return found == loginTexts().end() ? platform::LocalizedStrings::text(key) : std::string(found->second);
}

std::string YVLoginText::format(const std::string& key, const std::optional<std::string>& argument)
{
    std::string text = YVLoginText::text(key);
    // "%d" is looked for only when the text has no "%@". Either way the argument goes in as a
    // string, and a text with no placeholder comes back unchanged.
    auto at = text.find("%@");
    if (at == std::string::npos)
        at = text.find("%d");
    if (at == std::string::npos)
        return text;
    const std::string value = argument.value_or("");
    if (!value.empty())
        return text.replace(at, 2, value);
    std::size_t begin = at;
    std::size_t end = at + 2;
    // Without an argument, "incorrect. (%d)" loses its brackets here and the space before them
    // below, which leaves "incorrect.". In "address (%@) is" the space after the bracket stays and
    // still parts the two words.
    if (begin > 0 && text[begin - 1] == '(' && end < text.size() && text[end] == ')') {
        --begin;
        ++end;
    }
    if (begin > 0 && text[begin - 1] == ' ')
        --begin;
    return text.erase(begin, end - begin);
}
