#pragma once

#include <string>
#include <string_view>
#include <variant>

// The account a login is for.
struct Account
{
    struct PhoneNoInfo
    {
        std::string phoneNo;
        std::string countryCodeViewStr; // the dialling code as shown, "+82"
        bool operator==(const PhoneNoInfo&) const = default;
    };
    struct Email
    {
        std::string email;
        bool operator==(const Email&) const = default;
    };
    struct Kalto
    {
        std::string kaltoEmail;
        bool operator==(const Kalto&) const = default;
    };
    struct Calvero
    {
        std::string calveroEmail;
        bool operator==(const Calvero&) const = default;
    };

    std::variant<PhoneNoInfo, Email, Kalto, Calvero> value;

    static Account phone(PhoneNoInfo info) { return {info}; }
    static Account email(std::string email) { return {Email{std::move(email)}}; }
    static Account kalto(std::string email) { return {Kalto{std::move(email)}}; }
    static Account calvero(std::string email) { return {Calvero{std::move(email)}}; }

    bool isPhone() const { return std::holds_alternative<PhoneNoInfo>(value); }

    // Names only the kind, so log lines never carry the account itself.
    std::string_view logValue() const;

    bool operator==(const Account&) const = default;
};
