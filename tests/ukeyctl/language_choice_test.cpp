// The language of ukeyctl's texts, from the locale variables as gettext
// reads them: which variable wins, when LANGUAGE counts, what is English.
#include "language.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// One row of the table: a name used for the test's name and for failure messages, the four
// variables in the order the trailing comment gives, and the language the catalog choice must
// yield.
struct Choice {
    const char *name;
    ukeyctl::LocaleVariables variables; // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
    const char *language;               // "zh_CN", or "" for English
};
// googletest calls this to print a parameter, so a failing case shows its row's name rather than
// the struct's raw bytes.
void PrintTo(const Choice &row, std::ostream *os)
{
    *os << row.name;
}

class LanguageChoice : public ::testing::TestWithParam<Choice>
{
};

TEST_P(LanguageChoice, FollowsTheLocaleAsGettextDoes)
{
    // The result is converted to std::string so that it compares with the row's C string.
    EXPECT_EQ(ukeyctl::catalogLanguage(GetParam().variables).toStdString(), GetParam().language);
}

// The rows trace the rules. zh_TW.UTF-8 still gives zh_CN, so any Chinese locale takes the one
// Chinese catalog. LANGUAGE "fr:de:zh" skips fr and de and lets zh stand for zh_CN. LANGUAGE
// counts only under a locale that is set and is not C or POSIX. The lambda names each case after
// its row, so row names must stay unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, LanguageChoice,
    ::testing::Values(Choice{"NothingSet", {"", "", "", ""}, ""},
                      Choice{"LangChinese", {"", "", "", "zh_CN.UTF-8"}, "zh_CN"},
                      Choice{"LangChineseWithoutCodeset", {"", "", "", "zh_CN"}, "zh_CN"},
                      Choice{"LangOtherChinese", {"", "", "", "zh_TW.UTF-8"}, "zh_CN"},
                      Choice{"LangEnglish", {"", "", "", "en_US.UTF-8"}, ""},
                      Choice{"LangOtherLanguage", {"", "", "", "fr_FR.UTF-8"}, ""},
                      Choice{"LangC", {"", "", "", "C"}, ""}, Choice{"LangPosix", {"", "", "", "POSIX"}, ""},
                      Choice{"LangCUtf8", {"", "", "", "C.UTF-8"}, ""},
                      Choice{"LcAllOverLang", {"", "zh_CN.UTF-8", "", "en_US.UTF-8"}, "zh_CN"},
                      Choice{"LcAllCOverLang", {"", "C", "", "zh_CN.UTF-8"}, ""},
                      Choice{"LcMessagesOverLang", {"", "", "zh_CN.UTF-8", "en_US.UTF-8"}, "zh_CN"},
                      Choice{"LcAllOverLcMessages", {"", "en_US.UTF-8", "zh_CN.UTF-8", ""}, ""},
                      Choice{"LanguageOverLocale", {"zh_CN:en", "", "", "en_US.UTF-8"}, "zh_CN"},
                      Choice{"LanguageEnglishFirst", {"en_US:zh_CN", "", "", "zh_CN.UTF-8"}, ""},
                      Choice{"LanguageSkipsLanguagesWithoutCatalog", {"fr:de:zh", "", "", "en_US.UTF-8"}, "zh_CN"},
                      Choice{"LanguageSkipsEmptyEntries", {"::zh_CN", "", "", "en_US.UTF-8"}, "zh_CN"},
                      Choice{"LanguageWithoutUsableEntryLeavesItToLocale", {"fr:de", "", "", "zh_CN.UTF-8"}, "zh_CN"},
                      Choice{"LanguageIgnoredUnderLangC", {"zh_CN", "", "", "C"}, ""},
                      Choice{"LanguageIgnoredUnderLcAllC", {"zh_CN", "C", "", "zh_CN.UTF-8"}, ""},
                      Choice{"LanguageIgnoredUnderLcMessagesPosix", {"zh_CN", "", "POSIX", "en_US.UTF-8"}, ""},
                      Choice{"LanguageIgnoredWithoutLocale", {"zh_CN", "", "", ""}, ""}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
