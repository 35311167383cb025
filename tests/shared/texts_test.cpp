/*
 * Language choice and resolution, the text picker, sizes and percentages.
 */
#include "texts.h"
#include "languages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

/* Sets the current language for one test and puts English back after. */
class Texts : public ::testing::Test {
protected:
    // The current language is shared by the whole process, so without this reset a test would pass
    // its last choice on to the next one.
    void TearDown() override { setCurrentLanguage(kLanguageEnglish); }
};

TEST(AppLanguage, CasesAndRawValues)
{
    const auto &all = allAppLanguages();
    ASSERT_EQ(all.size(), 4u);
    const char *raws[] = {"system", "english", "french", "spanish"};
    for (size_t i = 0; i < 4; i++) {
        // Checks both directions, so each raw string and its case stay a matching pair.
        EXPECT_STREQ(rawValue(all[i]), raws[i]);
        EXPECT_EQ(appLanguageFromRaw(raws[i]), all[i]);
    }
    // The match is exact: another letter case, a language code or a trailing space gives no value.
    for (const char *other : {"", "English", "fr", "deutsch", "system "})
        EXPECT_FALSE(appLanguageFromRaw(other).has_value()) << other;
}

TEST(AppLanguage, SystemResolvesFromTheFirstPreferredLanguage)
{
    // The results are 0 for English, 1 for French and 2 for Spanish. Just the first entry counts:
    // de followed by es gives 0, not 2. Region and letter case do not matter, and an empty list or
    // an empty first entry falls back to English.
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"fr-FR"}, 1}, {{"fr"}, 1}, {{"fr-CA", "en"}, 1}, {{"FR-be"}, 1},
        {{"es-419"}, 2}, {{"es"}, 2}, {{"es-ES", "fr"}, 2},
        {{"pt-BR"}, 0}, {{"en-GB", "fr-FR"}, 0}, {{"de", "es"}, 0}, {{}, 0}, {{""}, 0},
    };
    for (const auto &c : cases) {
        std::string what = c.first.empty() ? "(none)" : c.first.front();
        EXPECT_EQ(resolveLanguage(AppLanguage::system, c.first), c.second) << what;
        /* a choice other than system ignores the system */
        EXPECT_EQ(resolveLanguage(AppLanguage::english, c.first), 0) << what;
        EXPECT_EQ(resolveLanguage(AppLanguage::french, c.first), 1) << what;
        EXPECT_EQ(resolveLanguage(AppLanguage::spanish, c.first), 2) << what;
    }
    // The form without a list asks the installed locale source, and does so only to resolve the
    // system choice.
    memory_locale_source french;
    french.languages = {"fr-FR"};
    locale_source_install(&french);
    EXPECT_EQ(resolveLanguage(AppLanguage::system), 1);
    EXPECT_EQ(resolveLanguage(AppLanguage::english), 0);
    // Takes the source out again before the local object it points to is destroyed.
    locale_source_install(nullptr);
}

/* Run in a process of their own: each exits 7 when the language came out right. */
void first_read_in_french()
{
    static memory_locale_source src;
    src.languages = {"fr-FR", "en-US"};
    locale_source_install(&src);
    // Nothing has set a language in this process yet, so this read has to take it from the source,
    // whose first entry is French.
    bool french = currentLanguage() == 1 && std::string(pickText("Eject", "Éjecter", "Expulsar")) == "Éjecter";
    setCurrentLanguage(kLanguageEnglish); /* the settings' choice wins from then on */
    bool english = std::string(pickText("Eject", "Éjecter", "Expulsar")) == "Eject";
    std::exit(french && english ? 7 : 1);
}

void first_read_without_languages()
{
    static memory_locale_source src;
    locale_source_install(&src);
    // The source has no languages, so the first read must settle on English.
    std::exit(currentLanguage() == 0 ? 7 : 1);
}

void set_before_first_read()
{
    static memory_locale_source src;
    src.languages = {"es-419"};
    locale_source_install(&src);
    // Set before anything is read: the source would give Spanish, 2, so a result of 1 shows that
    // the first read does not overwrite an explicit choice.
    setCurrentLanguage(kLanguageFrench);
    std::exit(currentLanguage() == 1 ? 7 : 1);
}

TEST(AppLanguage, TheFirstReadTakesTheSystemLanguage)
{
    // The system language is looked up at the first read in a process, so these cases cannot share
    // one with each other or with the tests that already set a language.
    GTEST_FLAG_SET(death_test_style, "threadsafe"); /* a fresh process for each case */
    // The empty pattern accepts whatever the child writes to standard error; just the exit code
    // decides.
    EXPECT_EXIT(first_read_in_french(), ::testing::ExitedWithCode(7), "");
    EXPECT_EXIT(first_read_without_languages(), ::testing::ExitedWithCode(7), "");
    EXPECT_EXIT(set_before_first_read(), ::testing::ExitedWithCode(7), "");
}

TEST_F(Texts, PickTextGivesTheVariantOfTheCurrentLanguage)
{
    const char *expected[] = {"Read-only", "Lecture seule", "Solo lectura"};
    for (int l = 0; l < 3; l++) {
        setCurrentLanguage(l);
        EXPECT_EQ(currentLanguage(), l);
        EXPECT_STREQ(pickText("Read-only", "Lecture seule", "Solo lectura"), expected[l]);
        std::string name = "USB";
        // Strings built at run time go through the same choice as the literals above.
        EXPECT_EQ(pickText(name + " ejected", name + " éjecté", name + " expulsado"),
                  std::string(l == 0 ? "USB ejected" : l == 1 ? "USB éjecté" : "USB expulsado"));
    }
    setCurrentLanguage(1);
    // Numbers outside 0 to 2 are ignored, so the French set just before stays in force.
    for (int bad : {-1, 3, 200})
        setCurrentLanguage(bad);
    EXPECT_EQ(currentLanguage(), 1);
}

TEST_F(Texts, ByteCounts)
{
    setCurrentLanguage(kLanguageEnglish);
    // Units step by 1000. KB has no decimals, MB has one, GB and TB have two, and trailing zeros
    // are dropped: 1234567 gives 1.2 MB and 1500000000000 gives 1.5 TB. Exact halves go to the
    // even digit, so 1250000 gives 1.2 MB but 1350000 gives 1.4 MB. The unit is chosen after
    // rounding: 999500 would be 1000 KB and becomes 1 MB.
    const std::pair<int64_t, const char *> cases[] = {
        {0, "Zero KB"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {2500, "2 KB"},          /* halves to even */
        {999499, "999 KB"},
        {999500, "1 MB"},        /* rounds up into the next unit */
        {1234567, "1.2 MB"},
        {1250000, "1.2 MB"},
        {1350000, "1.4 MB"},
        {123456789, "123.5 MB"},
        {1000000000, "1 GB"},
        {1234567890, "1.23 GB"},
        {1500000000000, "1.5 TB"},
        {2500000000000000, "2,500 TB"}, /* never petabytes */
        {INT64_MAX, "9,223,372.04 TB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(byteCountText(c.first), c.second) << c.first;
    // Negative counts read as zero. INT64_MIN is tried as well because it has no positive
    // counterpart in 64 bits.
    EXPECT_EQ(byteCountText(-5), byteCountText(0));
    EXPECT_EQ(byteCountText(INT64_MIN), byteCountText(0));

    /* French and Spanish write a decimal comma and group as they do */
    setCurrentLanguage(kLanguageSpanish);
    const std::pair<int64_t, const char *> spanish[] = {
        {0, "Cero KB"}, {51000000, "51 MB"}, {1234567890, "1,23 GB"}, {380080000000, "380,08 GB"},
        {2500000000000000, "2.500 TB"},
    };
    for (const auto &c : spanish)
        EXPECT_EQ(byteCountText(c.first), c.second) << c.first;
    setCurrentLanguage(kLanguageFrench);
    // French has its own unit letters and groups thousands with U+202F, a narrow no-break space,
    // where Spanish uses a full stop.
    const std::pair<int64_t, const char *> french[] = {
        {0, "Zéro Ko"}, {1000, "1 Ko"}, {1234567, "1,2 Mo"}, {1234567890, "1,23 Go"}, {1500000000000, "1,5 To"},
        {380080000000, "380,08 Go"}, {2500000000000000, "2\u202F500 To"},
    };
    for (const auto &c : french)
        EXPECT_EQ(byteCountText(c.first), c.second) << c.first;
    EXPECT_EQ(byteCountText(-5), byteCountText(0));
}

TEST_F(Texts, Percentages)
{
    // Fractions are clamped to 0 through 1 and rounded to a whole percent. A half goes up here,
    // unlike in the byte counts: 0.005 gives 1%. NaN comes out as 100%, while minus infinity is
    // clamped to 0%.
    const std::pair<double, const char *> cases[] = {
        {0.0, "0%"}, {0.004, "0%"}, {0.005, "1%"}, {-0.2, "0%"}, {0.5, "50%"}, {0.994, "99%"},
        {0.996, "100%"}, {1.0, "100%"}, {1.7, "100%"}, {std::nan(""), "100%"}, {-INFINITY, "0%"},
    };
    setCurrentLanguage(kLanguageEnglish);
    for (const auto &c : cases)
        EXPECT_EQ(percentText(c.first), c.second) << c.first;
    // Both languages set the percent sign off from the number; rounding and clamping stay as in
    // English.
    for (int l : {kLanguageFrench, kLanguageSpanish}) {
        setCurrentLanguage(l);
        EXPECT_EQ(percentText(0.5), "50 %");
        EXPECT_EQ(percentText(0.004), "0 %");
        EXPECT_EQ(percentText(3.0), "100 %");
    }
}

TEST(PreferredLanguages, FromTheEnvironment)
{
    struct Case {
        const char *language, *lc_all, *lc_messages, *lang;
        std::vector<std::string> expected;
    };
    // LC_ALL goes before LC_MESSAGES and that before LANG, and an empty variable counts as unset,
    // so the next one is used. LANGUAGE is a colon-separated list that replaces the result unless
    // the locale is C, POSIX or unset; its empty entries are skipped. Encoding and modifier are
    // cut off and the underscore becomes a hyphen: de_DE.UTF-8@euro gives de-DE.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "fr_CA.UTF-8", {"fr-CA"}},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8@euro", {"de-DE"}},
        {nullptr, "es_MX.UTF-8", "fr_FR.UTF-8", "en_US.UTF-8", {"es-MX"}},
        {nullptr, "", "fr_FR.UTF-8", "en_US.UTF-8", {"fr-FR"}},
        {"pt_BR:fr", nullptr, nullptr, "en_US.UTF-8", {"pt-BR", "fr"}},
        {"::es", nullptr, nullptr, "en_US.UTF-8", {"es"}},
        {"fr", nullptr, nullptr, "C.UTF-8", {}},   /* the C locale: LANGUAGE is not used */
        {"fr", nullptr, nullptr, nullptr, {}},
        {nullptr, "POSIX", nullptr, nullptr, {}},
        {"", nullptr, nullptr, "es", {"es"}},
    };
    // Unset variables are null pointers, which must not be streamed as text, so the failure
    // message shows a dash for them.
    for (const auto &c : cases)
        EXPECT_EQ(preferred_languages_from(c.language, c.lc_all, c.lc_messages, c.lang), c.expected)
            << (c.language ? c.language : "-") << " " << (c.lang ? c.lang : "-");
}

} // namespace
