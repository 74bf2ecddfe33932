#pragma once

#include "KPLogin/Library/Controls/KPColor.h"

#include <optional>
#include <string>
#include <variant>

// A font of the login controls: the system font at a size, of medium or regular weight.
struct KPFont
{
    double pointSize = 13;
    bool medium = false;

    bool operator==(const KPFont&) const = default;
};

// The look of a flat button: three fixed colour schemes or one the caller gives.
class KPStyle
{
public:
    struct CustomConfig
    {
        std::string title;
        KPFont titleFont;
        KPColor normalTitleColor;
        KPColor normalFillColor;
        KPColor normalBorderColor;
        KPColor mouseOverTitleColor;
        KPColor mouseOverFillColor;
        KPColor mouseOverBorderColor;
        std::optional<KPColor> dimTitleColor;
        std::optional<KPColor> dimFillColor;
        std::optional<KPColor> dimBorderColor;
        KPColor disabledBgColor;
        double roundedRadius = 1;
        bool pointHand = false;
    };

    // What a button draws in one state.
    struct Look
    {
        KPColor border;
        KPColor fill;
        KPColor title;
        bool operator==(const Look&) const = default;
    };

    enum class Case { ok, cancel, normal, custom };

    static KPStyle ok(std::optional<std::string> title = std::nullopt);
    static KPStyle cancel(std::optional<std::string> title = std::nullopt);
    static KPStyle normal(std::string title);
    static KPStyle custom(CustomConfig config);
    // The style a button has before its owner sets one.
    static KPStyle placeholder();

    Case kind() const;
    // The title the button shows: an absent ok or cancel title is the localised "btn_ok" or "btn_cancel".
    std::string title() const;
    KPFont font() const;
    double cornerRadius() const;
    // Hovering does not matter while disabled.
    Look look(bool enabled, bool hovered) const;
    // The pointing hand shows only over an enabled custom button that asks for it.
    bool showsPointingHand(bool enabled) const;

    // Equal titles of the same fixed case; a custom style equals nothing, itself included, so setting one
    // always restyles.
    friend bool operator==(const KPStyle& lhs, const KPStyle& rhs);

private:
    struct Ok
    {
        std::optional<std::string> title;
    };
    struct Cancel
    {
        std::optional<std::string> title;
    };
    struct Normal
    {
        std::string title;
    };
    using Value = std::variant<Ok, Cancel, Normal, CustomConfig>;
    explicit KPStyle(Value value) : value_(std::move(value)) {}

    Value value_;
};

// The style state of one flat button: its style, whether the pointer is over it and whether it is enabled.
class FlatButtonModel
{
public:
    const KPStyle& style() const { return style_; }
    // True when the style changed and the button must redraw; an equal style does nothing.
    bool setStyle(KPStyle style);
    bool hovered = false;
    bool enabled = true;

    KPStyle::Look look() const { return style_.look(enabled, hovered); }

private:
    KPStyle style_ = KPStyle::placeholder();
};
