/*
 * Table-driven checks of locale parsing, system-locale detection and the tray menu's labels.
 * Parsing of blank text goes through the real process environment, which those tests override;
 * detection gets a lookup backed by a map, so its rows do not depend on the machine. Results are
 * mostly compared as locale codes, which exercises shell_locale_code as well.
 */
#include "shell/shell_locale.hpp"

#include <gtest/gtest.h>

#include <map>
#include <ostream>

#include "appshell/testing/test_app.hpp"
#include "shell/tray_menu.hpp"

namespace larkspan {
namespace {

struct ParseCase {
  std::string input;
  std::string expected;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. It makes a failing row show its input and expected code.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.input << "\" -> " << c.expected; }

class ParseShellLocale : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseShellLocale, PicksByTheFirstTwoLetters) {
  EXPECT_EQ(shell_locale_code(parse_shell_locale(GetParam().input)), GetParam().expected);
}

// Rows cover separators, letter case, ignored regions and inputs too short to choose. "_zh" folds
// to "-zh", whose prefix "-z" matches nothing; the first two bytes of "中文" belong to one UTF-8
// character and match nothing either.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseShellLocale,
    ::testing::Values(ParseCase{"zh-CN", "zh-CN"}, ParseCase{"zh_TW", "zh-CN"}, ParseCase{"ZH-hant", "zh-CN"},
                      ParseCase{"zhx", "zh-CN"}, ParseCase{"  FR_ca  ", "fr-FR"}, ParseCase{"fr-CA", "fr-FR"},
                      ParseCase{"es-419", "es-ES"}, ParseCase{"\tES\n", "es-ES"}, ParseCase{"de-DE", "en-US"},
                      ParseCase{"en-GB", "en-US"}, ParseCase{"z", "en-US"}, ParseCase{" f ", "en-US"},
                      ParseCase{"_zh", "en-US"}, ParseCase{"中文", "en-US"},
                      // Unicode white space counts as blank, as ASCII white space does.
                      ParseCase{"\u00A0fr_FR\u3000", "fr-FR"}, ParseCase{"\u2003zh\u2028", "zh-CN"}));

// Named apart from ParseShellLocale, which is already the fixture class of the parameterized
// suite.
TEST(ParseShellLocaleBlank, MeansTheSystemLocale) {
  {
    // LANGUAGE and LANG disagree on purpose: "es_MX:en" is cut to "es_MX" and gives Spanish,
    // whereas reading LANG first would give French.
    testing::ScopedEnv env{
        {"LANGUAGE", "es_MX:en"}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "fr_FR.UTF-8"}};
    EXPECT_EQ(parse_shell_locale(""), ShellLocale::EsEs);
    EXPECT_EQ(parse_shell_locale(" \t "), ShellLocale::EsEs);
    EXPECT_EQ(parse_shell_locale("\u3000\u00A0"), ShellLocale::EsEs);
  }
  auto none = testing::no_system_locale();
  EXPECT_EQ(parse_shell_locale("   "), ShellLocale::EnUs);
}

struct DetectCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  std::string name;
  std::map<std::string, std::string> env;
  std::string expected;
};
void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

class DetectSystemLocale : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectSystemLocale, TakesTheFirstVariableThatNamesALanguage) {
  const auto& env = GetParam().env;
  // Mirrors process_env: a missing key reads as unset, while a key with "" reads as set but empty.
  // Capturing by reference works because the parameter outlives the lookup.
  EnvLookup lookup = [&env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(shell_locale_code(detect_system_locale(lookup)), GetParam().expected);
}

// Most rows set two variables to different languages, so a wrong order of precedence shows up as a
// wrong code. "C" is too short to choose a language and "POSIX" has the prefix "po", so both end
// in English.
INSTANTIATE_TEST_SUITE_P(
    Table, DetectSystemLocale,
    ::testing::Values(
        DetectCase{"LanguageListFirstEntry", {{"LANGUAGE", "fr_FR:zh_CN"}, {"LANG", "es_ES.UTF-8"}}, "fr-FR"},
        DetectCase{"LanguageBeforeLcAll", {{"LANGUAGE", "zh_CN"}, {"LC_ALL", "fr_FR.UTF-8"}}, "zh-CN"},
        DetectCase{"EmptyLanguageSkipped", {{"LANGUAGE", ""}, {"LC_ALL", "es_ES.UTF-8"}}, "es-ES"},
        DetectCase{"BlankFirstLanguageEntrySkipped", {{"LANGUAGE", " :de"}, {"LC_MESSAGES", "zh_TW"}}, "zh-CN"},
        DetectCase{"LcAllBeforeLcMessages", {{"LC_ALL", "fr_CA"}, {"LC_MESSAGES", "es_ES"}}, "fr-FR"},
        DetectCase{"LcMessagesBeforeLang", {{"LC_MESSAGES", "es_AR.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, "es-ES"},
        DetectCase{"LangLast", {{"LANG", "zh_CN.UTF-8"}}, "zh-CN"},
        DetectCase{"OtherLanguage", {{"LANG", "de_DE.UTF-8"}}, "en-US"},
        DetectCase{"CLocale", {{"LANG", "C"}}, "en-US"}, DetectCase{"PosixLocale", {{"LC_ALL", "POSIX"}}, "en-US"},
        DetectCase{"OnlyBlanks", {{"LANGUAGE", "  "}, {"LANG", " "}}, "en-US"}, DetectCase{"Nothing", {}, "en-US"}),
    [](const auto& info) { return info.param.name; });

struct MenuCase {
  ShellLocale locale;
  std::string show;
  std::string quit;
};
void PrintTo(const MenuCase& c, std::ostream* os) { *os << shell_locale_code(c.locale); }

class TrayMenuLabels : public ::testing::TestWithParam<MenuCase> {};

TEST_P(TrayMenuLabels, ShowThenQuitInTheLocale) {
  testing::TestApp app;
  auto menu = build_tray_menu(app, GetParam().locale);
  ASSERT_TRUE(menu.has_value());
  ASSERT_EQ(menu->items.size(), 2u);
  // The ids stay the same in every locale, because handle_menu_event compares ids and not labels.
  EXPECT_EQ(menu->items[0].id, "show");
  EXPECT_EQ(menu->items[0].label, GetParam().show);
  EXPECT_EQ(menu->items[1].id, "quit");
  EXPECT_EQ(menu->items[1].label, GetParam().quit);
}

INSTANTIATE_TEST_SUITE_P(Table, TrayMenuLabels,
                         ::testing::Values(MenuCase{ShellLocale::EnUs, "Show Window", "Quit"},
                                           MenuCase{ShellLocale::ZhCn, "显示窗口", "退出"},
                                           MenuCase{ShellLocale::FrFr, "Afficher la fenetre", "Quitter"},
                                           MenuCase{ShellLocale::EsEs, "Mostrar ventana", "Salir"}));

}  // namespace
}  // namespace larkspan
