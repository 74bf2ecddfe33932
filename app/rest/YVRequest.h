#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The head (and, when it carries one, the body) of one raw HTTP/1.1 request, written as bytes. The part
// upload writes the head with this and then streams the file's bytes itself on the same connection.
class YVRequest
{
public:
    YVRequest() = default;

    // The two kinds of field a value is set for.
    struct HeaderField
    {
        std::string name;
    };
    struct ParameterField
    {
        std::string key;
    };

    void setCommand(std::string command) { mCommand = std::move(command); }
    void setURL(std::string url) { mURL = std::move(url); }
    // Appends "name: value" CR LF; a missing value is written empty, an empty name writes nothing. A name
    // or value holding CR or LF is refused (it would split the head), so the field is left out.
    void setValue(const std::optional<std::string>& value, const HeaderField& forHeaderField);
    // Appends one query pair "key=value" ("&" before every later pair), keys written unchanged. The value
    // of "resourceName" is percent-encoded outside the unreserved characters of RFC 3986, so any name
    // reaches the server intact; every other value outside the characters allowed in a URL host.
    void setValue(std::string_view value, const ParameterField& forParameterField);
    void setValue(std::int64_t value, const ParameterField& forParameterField);
    void setBody(std::optional<std::string> body) { mBody = std::move(body); }

    const std::string& command() const { return mCommand; }
    const std::string& url() const { return mURL; }
    const std::string& parameters() const { return mParameters; }

    // The request bytes; `extraBodyLength` is added to the Content-Length of a body the caller sends after it.
    std::string serializedData(std::int64_t extraBodyLength = 0) const;

    // The characters a URL host may hold, kept as they are in every query value but the name.
    static std::string encodeHostAllowed(std::string_view text);

private:
    std::string mCommand;
    std::string mURL;
    std::string mHeaders;
    std::string mParameters;
    std::optional<std::string> mBody;
};
