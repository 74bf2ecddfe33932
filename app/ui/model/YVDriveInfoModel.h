#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The information pane's facts as text: the account, the operating system, the version, and the storage
// of My Drive and of this computer's disk with the amount that is left coloured. Qt-free: the byte counts
// are written by the formatter the view gives (the platform's data-size texts). Pure functions.
class YVDriveInfoModel
{
public:
    // Decimal: 1000 bytes a kilobyte; binary: 1024 with binary unit names; memory: 1024 with the usual names.
    enum class SizeStyle { Decimal, Binary, Memory };
    using SizeText = std::function<std::string(std::int64_t bytes, SizeStyle style)>;

    // A text with the part [colouredFrom, colouredFrom + colouredLength) (bytes) in the accent colour.
    struct ColouredText
    {
        std::string text;
        std::optional<std::size_t> colouredFrom;
        std::size_t colouredLength = 0;

        std::string coloured() const
        {
            return colouredFrom ? text.substr(*colouredFrom, colouredLength) : std::string();
        }
    };

    struct Quota
    {
        std::int64_t totalQuota = 0;
        std::int64_t usedQuota = 0;
    };

    struct Facts
    {
        // Empty while signed out.
        std::optional<std::string> account;
        std::string osVersion;
        std::string releaseVersion;
        std::string buildVersion;
        std::optional<Quota> quota;
        std::int64_t diskSize = 0;
        std::int64_t diskFree = 0;
        std::string language;
    };

    static constexpr const char* kUnknown = "???";
    static constexpr const char* kEnglishUS = "en_US";

    // "v1.2 (Build No.34)".
    static std::string versionText(const std::string& release, const std::string& build);
    static std::string accountText(const std::optional<std::string>& account);
    // This computer's disk: size and free in decimal style and the used percent; "???" without a quota.
    static ColouredText diskText(const Facts& facts, const SizeText& sizeText);
    // My Drive: total, left and the used percent; "???" for an unknown, zero or unlimited quota.
    static ColouredText quotaText(const Facts& facts, const SizeText& sizeText);
    // The six lines of the copy button.
    static std::string outputString(const Facts& facts, const SizeText& sizeText);
    // "75.0".
    static std::string percentText(double used, double total);
};
