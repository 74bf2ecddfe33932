// The helper's string table: every key in every language of the application, English for the others.
#include "file-launcher/YVFileLaunchText.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Looks up message keys in five languages and checks that each lookup gives a real text, that the
// four texts of one language differ from each other, and that the title is the same in all five.
TEST(FileLaunchText, EveryKeyHasItsOwnTextInEveryLanguage)
{
    const std::vector<std::string> keys{YVFileLaunchText::kNoNetworkKey, YVFileLaunchText::kSyncPausedKey,
                                        YVFileLaunchText::kForbiddenNameKey, YVFileLaunchText::kNotReadyKey};
    for (const std::string language : {"en", "ko", "zh-Hans", "zh-Hant", "ja"}) {
        std::set<std::string> texts;
        for (const std::string& key : keys) {
            const std::string text = YVFileLaunchText::text(key, language);
            EXPECT_NE(text, key) << language;
            texts.insert(text);
        }
        // The set drops repeats, so two keys sharing one text would leave 3 entries against 4
        // keys.
        EXPECT_EQ(texts.size(), keys.size()) << language;
        EXPECT_EQ(YVFileLaunchText::text(YVFileLaunchText::kTitleKey, language), "Kalto Pemra Drive");
    }
    EXPECT_NE(YVFileLaunchText::text(YVFileLaunchText::kNoNetworkKey, "ja"),
              YVFileLaunchText::text(YVFileLaunchText::kNoNetworkKey, "en"));
    // A language outside the five, here fr, gets the English text. An unknown key comes back as
    // itself, which is why the loop compares each text with its key.
    EXPECT_EQ(YVFileLaunchText::text(YVFileLaunchText::kNoNetworkKey, "fr"),
              YVFileLaunchText::text(YVFileLaunchText::kNoNetworkKey, "en"));
    EXPECT_EQ(YVFileLaunchText::text("unknown.key", "en"), "unknown.key");
}

} // namespace
