#include "app/ui/model/YVDriveInfoModel.h"

#include "app/foundation/YVUnicodeText.h"
#include "app/ui/model/YVPreferenceText.h"

#include <cstdio>

namespace {

bool hasQuota(const YVDriveInfoModel::Facts& facts)
{
    return facts.quota && facts.quota->totalQuota > 0;
}

// The amount in the filled text: its last occurrence, or for US English (where it comes first among the
// values) its first one, compared without regard to case.
YVDriveInfoModel::ColouredText colourAmount(std::string text, const std::string& amount, bool english)
{
    // The search side matters when one amount ends like the other: with "15 GB" in total and "5
    // GB" left, a search from the front would colour the end of "15 GB" where the total comes
    // first.
    YVDriveInfoModel::ColouredText result;
    if (english) {
        const auto folded = YVUnicodeText::lowercased(text);
        const auto foldedAmount = YVUnicodeText::lowercased(amount);
        // Lowercasing can change the number of bytes in UTF-8, and then an offset found in the
        // folded text would not fit the original; nothing is coloured in that case.
        const auto at =
            foldedAmount.empty() || folded.size() != text.size() ? std::string::npos : folded.find(foldedAmount);
        if (at != std::string::npos)
            result.colouredFrom = at;
    } else {
        const auto at = amount.empty() ? std::string::npos : text.rfind(amount);
        if (at != std::string::npos)
            result.colouredFrom = at;
    }
    if (result.colouredFrom)
        result.colouredLength = amount.size();
    result.text = std::move(text);
    return result;
}

YVDriveInfoModel::ColouredText fillAndColour(const char* key, const std::string& whole, const std::string& amount,
                                             const std::string& percent, bool english)
{
    const auto text = english ? YVPreferenceText::format(key, {amount, whole, percent})
                              : YVPreferenceText::format(key, {whole, amount, percent});
    return colourAmount(text, amount, english);
}

} // namespace

std::string YVDriveInfoModel::versionText(const std::string& release, const std::string& build)
{
    return "v" + release + " (Build No." + build + ")";
}

std::string YVDriveInfoModel::accountText(const std::optional<std::string>& account)
{
    return account && !account->empty() ? *account : std::string("-");
}

std::string YVDriveInfoModel::percentText(double used, double total)
{
    char text[32];
    // A total of zero or less gives "0.0", so nothing is divided by zero.
    std::snprintf(text, sizeof text, "%.1f", total > 0 ? used / total * 100.0 : 0.0);
    return text;
}

YVDriveInfoModel::ColouredText YVDriveInfoModel::diskText(const Facts& facts, const SizeText& sizeText)
{
    if (!hasQuota(facts) || facts.diskSize <= 0)
        return {YVPreferenceText::format("hybrid_info_mydrivecapa", {kUnknown, kUnknown, kUnknown}), {}, 0};
    // A disk of 500 with 125 free has 375 used, so the percent is "75.0", while the coloured
    // amount is the free 125.
    const auto percent =
        percentText(static_cast<double>(facts.diskSize - facts.diskFree), static_cast<double>(facts.diskSize));
    return fillAndColour("hybrid_info_mydrivecapa", sizeText(facts.diskSize, SizeStyle::Decimal),
                         sizeText(facts.diskFree, SizeStyle::Decimal), percent, facts.language == kEnglishUS);
}

YVDriveInfoModel::ColouredText YVDriveInfoModel::quotaText(const Facts& facts, const SizeText& sizeText)
{
    if (!hasQuota(facts)) {
        // A total of -1 also fails hasQuota(), so its own text, with one value instead of three,
        // has to be chosen before the general one.
        if (facts.quota && facts.quota->totalQuota == -1)
            return {YVPreferenceText::format("hybrid_info_secondmydrivecapa", {kUnknown}), {}, 0};
        return {YVPreferenceText::format("hybrid_info_mypccapa", {kUnknown, kUnknown, kUnknown}), {}, 0};
    }
    const auto total = facts.quota->totalQuota;
    const auto used = facts.quota->usedQuota;
    const auto percent = percentText(static_cast<double>(used), static_cast<double>(total));
    return fillAndColour("hybrid_info_mypccapa", sizeText(total, SizeStyle::Binary),
                         sizeText(total - used, SizeStyle::Memory), percent, facts.language == kEnglishUS);
}

std::string YVDriveInfoModel::outputString(const Facts& facts, const SizeText& sizeText)
{
    const auto t = [](const char* key) { return YVPreferenceText::text(key); };
    std::string out;
    out += t("hybrid_info_info") + ": " + accountText(facts.account) + "\n";
    out += t("hybrid_info_osinfo") + ": " + facts.osVersion + "\n";
    out += t("hybrid_info_version") + ": " + versionText(facts.releaseVersion, facts.buildVersion) + "\n";
    out += t("hybrid_info_diskinfo") + "\n";
    out += t("hybrid_info_mydriveinfo") + ": " + quotaText(facts, sizeText).text + "\n";
    out += t("hybrid_info_mypcinfo") + ": " + diskText(facts, sizeText).text + "\n";
    return out;
}
