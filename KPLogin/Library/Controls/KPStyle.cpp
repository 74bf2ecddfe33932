/*
 * Decides what a flat button draws: title, font, corner radius, and colours by enabled and hovered
 * state. A KPStyle holds one of four alternatives in a variant, and its queries answer by the one
 * held, with fixed values or from the caller's CustomConfig. FlatButtonModel keeps the current
 * style and compares a new one with it to tell its owner whether to redraw.
 */
#include "KPLogin/Library/Controls/KPStyle.h"

#include "KPLogin/Library/CocoaExtension/KPLocalizedString.h"

namespace {

// The placeholder text a button shows until its owner gives it a style.
constexpr const char* kPlaceholderTitle = "代码设置 kp_style";

// The colours of one fixed scheme. The tables below fill it by position, so reordering these
// members would silently swap colours.
struct FixedColours
{
    KPColor border, borderHover, fill, fillHover, borderDisabled, fillDisabled, title;
};

const FixedColours& okColours()
{
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const FixedColours colours{KPColor::rgb(0x1E, 0x73, 0xD9),
                                      KPColor::rgb(0x13, 0x63, 0xC6),
                                      KPColor::rgb(0x15, 0x7E, 0xFB),
                                      KPColor::rgb(0x13, 0x72, 0xE2),
                                      KPColor::rgb(0x9C, 0x9C, 0x9C),
                                      KPColor::rgb(0xAA, 0xAA, 0xAA),
                                      KPColor::white()};
    return colours;
}

const FixedColours& cancelColours()
{
    // Only the fill changes under the pointer here, from FC to F8; the disabled colours equal the
    // resting ones.
    static const FixedColours colours{KPColor::rgb(0xEC, 0xEC, 0xEC), KPColor::rgb(0xEC, 0xEC, 0xEC),
                                      KPColor::rgb(0xFC, 0xFC, 0xFC), KPColor::rgb(0xF8, 0xF8, 0xF8),
                                      KPColor::rgb(0xEC, 0xEC, 0xEC), KPColor::rgb(0xFC, 0xFC, 0xFC),
                                      KPColor::rgb(0x66, 0x66, 0x66)};
    return colours;
}

const FixedColours& normalColours()
{
    static const FixedColours colours{KPColor::rgb(0xE2, 0xE2, 0xE2), KPColor::rgb(0xE2, 0xE2, 0xE2),
                                      KPColor::rgb(0xF8, 0xF8, 0xF8), KPColor::rgb(0xF1, 0xF1, 0xF1),
                                      KPColor::rgb(0xE2, 0xE2, 0xE2), KPColor::rgb(0xF8, 0xF8, 0xF8),
                                      KPColor::rgb(0x22, 0x22, 0x22)};
    return colours;
}

// Disabled is tested first, so a hovered but disabled button keeps its disabled colours. The title
// colour is the same in all three states.
KPStyle::Look fixedLook(const FixedColours& colours, bool enabled, bool hovered)
{
    if (!enabled)
        return {colours.borderDisabled, colours.fillDisabled, colours.title};
    if (hovered)
        return {colours.borderHover, colours.fillHover, colours.title};
    return {colours.border, colours.fill, colours.title};
}

KPStyle::Look customLook(const KPStyle::CustomConfig& config, bool enabled, bool hovered)
{
    // One colour serves as both border and fill, so a disabled custom button shows no separate
    // outline. Without dimTitleColor the title keeps its normal colour.
    if (!enabled)
        return {config.disabledBgColor, config.disabledBgColor, config.dimTitleColor.value_or(config.normalTitleColor)};
    if (hovered)
        return {config.mouseOverBorderColor, config.mouseOverFillColor, config.mouseOverTitleColor};
    return {config.normalBorderColor, config.normalFillColor, config.normalTitleColor};
}

} // namespace

KPStyle KPStyle::ok(std::optional<std::string> title)
{
    return KPStyle(Ok{std::move(title)});
}

KPStyle KPStyle::cancel(std::optional<std::string> title)
{
    return KPStyle(Cancel{std::move(title)});
}

KPStyle KPStyle::normal(std::string title)
{
    return KPStyle(Normal{std::move(title)});
}

KPStyle KPStyle::custom(CustomConfig config)
{
    return KPStyle(std::move(config));
}

KPStyle KPStyle::placeholder()
{
    return normal(kPlaceholderTitle);
}

KPStyle::Case KPStyle::kind() const
{
    // The cast relies on Case listing its values in the order of the variant's alternatives: Ok is
    // 0 and CustomConfig is 3. Change one order and the other must follow.
    return static_cast<Case>(value_.index());
}

std::string KPStyle::title() const
{
    // The fallback is looked up on each call, not stored. An empty title that was given still
    // counts as a title and is returned empty.
    if (const auto* ok = std::get_if<Ok>(&value_))
        return ok->title ? *ok->title : localizedString("btn_ok");
    if (const auto* cancel = std::get_if<Cancel>(&value_))
        return cancel->title ? *cancel->title : localizedString("btn_cancel");
    if (const auto* normal = std::get_if<Normal>(&value_))
        return normal->title;
    return std::get<CustomConfig>(value_).title;
}

KPFont KPStyle::font() const
{
    if (const auto* config = std::get_if<CustomConfig>(&value_))
        return config->titleFont;
    return {13, true};
}

double KPStyle::cornerRadius() const
{
    if (const auto* config = std::get_if<CustomConfig>(&value_))
        return config->roundedRadius;
    return 1.0;
}

KPStyle::Look KPStyle::look(bool enabled, bool hovered) const
{
    switch (kind()) {
    case Case::ok:
        return fixedLook(okColours(), enabled, hovered);
    case Case::cancel:
        return fixedLook(cancelColours(), enabled, hovered);
    case Case::normal:
        return fixedLook(normalColours(), enabled, hovered);
    case Case::custom:
        break;
    }
    return customLook(std::get<CustomConfig>(value_), enabled, hovered);
}

bool KPStyle::showsPointingHand(bool enabled) const
{
    const auto* config = std::get_if<CustomConfig>(&value_);
    return enabled && config && config->pointHand;
}

bool operator==(const KPStyle& lhs, const KPStyle& rhs)
{
    if (lhs.value_.index() != rhs.value_.index())
        return false;
    // Equal indices mean both sides hold the same alternative, so the get on rhs cannot throw.
    if (const auto* ok = std::get_if<KPStyle::Ok>(&lhs.value_))
        return ok->title == std::get<KPStyle::Ok>(rhs.value_).title;
    if (const auto* cancel = std::get_if<KPStyle::Cancel>(&lhs.value_))
        return cancel->title == std::get<KPStyle::Cancel>(rhs.value_).title;
    if (const auto* normal = std::get_if<KPStyle::Normal>(&lhs.value_))
        return normal->title == std::get<KPStyle::Normal>(rhs.value_).title;
    return false;
}

bool FlatButtonModel::setStyle(KPStyle style)
{
    // Compared before the move, which gives up the argument's contents. Setting the same custom
    // style twice returns true both times, whereas repeating an ok style with an equal title
    // returns false.
    if (style == style_)
        return false;
    style_ = std::move(style);
    return true;
}
