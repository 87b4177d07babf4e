/*
 * Tests the interface-language layer: turning locale tags into a UiLang, choosing the tag from the
 * locale variables in a fixed order with the system locale as fallback, loading the JSON message
 * catalogs, and filling "{}" placeholders in messages. Tests that read or change the real
 * environment run their body through run_in_child under a set of EnvChanges and get its string
 * result back. Because the language and catalogs are fixed on first use in a process, the
 * I18nFirstUse suite is run again by I18nFirstUseRun in a fresh process and skips itself
 * elsewhere.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "utils/i18n/i18n.hpp"
#include "fork_capture.hpp"

using namespace vantrel::i18n;
using vantrel::testsupport::EnvChanges;
using vantrel::testsupport::run_in_child;

namespace {

// Counts non-overlapping "{}" by resuming the search two characters past each match, so "{{}}"
// counts one and "{}{}" counts two; catalogs are compared on this count.
std::size_t count_placeholders(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = s.find("{}"); pos != std::string_view::npos; pos = s.find("{}", pos + 2)) ++n;
  return n;
}

// Every locale variable unset, then the given ones applied.
EnvChanges locale_env(EnvChanges extra) {
  // Every name in detail::kLocaleVariables is unset first, so a locale inherited from the shell
  // running the tests cannot pick the language; the given changes come after the unsets in the
  // list.
  EnvChanges env;
  for (const char* name : detail::kLocaleVariables) env.emplace_back(name, std::nullopt);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Gives a UiLang as its enum number in text, because a child hands back only a string.
std::string lang_number(UiLang lang) { return std::to_string(static_cast<int>(lang)); }

}  // namespace

// Tags are normalised, then mapped: Chinese turns Traditional for the Hant script or the TW, HK
// and MO regions, a partial script such as "zh-han" stays Simplified, an unknown language or
// C/POSIX falls to English, and in a colon list only the first entry counts.
TEST(I18nLanguage, TagMapping) {
  struct Case {
    std::string_view tag;
    UiLang lang;
  };
  const Case cases[] = {
      {"zh_TW", UiLang::ChineseTraditional},
      {"zh_SG", UiLang::ChineseSimplified},
      {"zh-Hant-HK", UiLang::ChineseTraditional},
      {"zh-Hant", UiLang::ChineseTraditional},
      {"zh_HK.UTF-8", UiLang::ChineseTraditional},
      {"zh_MO", UiLang::ChineseTraditional},
      {"zh-tw", UiLang::ChineseTraditional},
      {"zh", UiLang::ChineseSimplified},
      {"zh_CN.UTF-8", UiLang::ChineseSimplified},
      {"zh-Hans-TW", UiLang::ChineseSimplified},  // the script counts, not the region after it
      {"zh-t", UiLang::ChineseSimplified},
      {"zh-han", UiLang::ChineseSimplified},
      {"pt_BR", UiLang::English},
      {"C", UiLang::English},
      {"POSIX", UiLang::English},
      {"C.UTF-8", UiLang::English},
      {"", UiLang::English},
      {"d", UiLang::English},
      {"en_US.UTF-8", UiLang::English},
      {"de_AT.UTF-8", UiLang::German},
      {"de:en", UiLang::German},
      {"DE", UiLang::German},
      {"ar_EG", UiLang::Arabic},
      {"es", UiLang::Spanish},
      {"fr_CA", UiLang::French},
      {"ja_JP.eucJP", UiLang::Japanese},
      {"KO-kr", UiLang::Korean},
      {"ru_RU.KOI8-R", UiLang::Russian},
      {"en:de", UiLang::English},  // only the start of a list counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tag));
    EXPECT_EQ(detail::ui_lang_from_tag(detail::normalise_tag(c.tag)), c.lang);
  }
  // normalise_tag lowercases letters and turns underscores into hyphens, keeping the region and
  // encoding parts.
  EXPECT_EQ(detail::normalise_tag("zh_Hant-TW.UTF-8"), "zh-hant-tw.utf-8");
  EXPECT_EQ(detail::normalise_tag("ÄB_c"), "Äb-c");  // only ASCII letters change
}

// select_ui_lang gets the five variable values in order and a callable for the system locale. As
// the cases show, the first variable that is set and valid UTF-8 decides; an empty value there
// sends the choice to the system locale instead of to the later variables, a value that is not
// UTF-8 is passed over, and when no variable is set the system is asked too, with English if it
// gives nothing.
TEST(I18nLanguage, VariableOrderAndSystemFallback) {
  using V = std::optional<std::string_view>;
  constexpr V unset = std::nullopt;
  struct Case {
    const char* name;
    std::array<V, 5> env;  // KESTRAVO_LOCALE, LANGUAGE, LC_ALL, LC_MESSAGES, LANG
    std::optional<std::string> system;
    UiLang lang;
    bool system_asked;
  };
  const std::vector<Case> cases = {
      {"all unset asks the system", {unset, unset, unset, unset, unset}, "fr_FR.UTF-8", UiLang::French, true},
      {"all unset, system gives none", {unset, unset, unset, unset, unset}, std::nullopt, UiLang::English, true},
      {"empty first variable skips LANG", {"", unset, unset, unset, "de_DE.UTF-8"}, "C", UiLang::English, true},
      {"empty first variable, system locale decides",
       {"", unset, unset, unset, "de_DE.UTF-8"},
       "ja_JP.UTF-8",
       UiLang::Japanese,
       true},
      {"KESTRAVO_LOCALE first", {"ko", "de", "fr", "es", "ru"}, "ar", UiLang::Korean, false},
      {"LANGUAGE next", {unset, "zh_TW", "fr", "es", "ru"}, "ar", UiLang::ChineseTraditional, false},
      {"LC_ALL next", {unset, unset, "fr", "es", "ru"}, "ar", UiLang::French, false},
      {"LC_MESSAGES next", {unset, unset, unset, "es", "ru"}, "ar", UiLang::Spanish, false},
      {"LANG last", {unset, unset, unset, unset, "ru_RU.UTF-8"}, "ar", UiLang::Russian, false},
      {"empty LANG asks the system", {unset, unset, unset, unset, ""}, "ar_SA", UiLang::Arabic, true},
      {"not UTF-8 counts as unset", {"\xff\xfe", unset, "ru", unset, unset}, "ar", UiLang::Russian, false},
      {"unknown language is English, no fallback", {"pt_BR", unset, unset, unset, "de"}, "fr", UiLang::English,
       false},
      {"C is English, no fallback", {unset, unset, "C", unset, "de"}, "fr", UiLang::English, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Records whether select_ui_lang called the system fallback, which must happen only in the
    // cases marked so.
    bool asked = false;
    const UiLang got = detail::select_ui_lang(c.env, [&] {
      asked = true;
      return c.system;
    });
    EXPECT_EQ(got, c.lang);
    EXPECT_EQ(asked, c.system_asked);
  }
}

// The same order checked through detect_ui_lang against real variables, each case in its own child
// with all locale variables cleared first.
TEST(I18nLanguage, DetectionReadsTheRealEnvironment) {
  struct Case {
    const char* name;
    EnvChanges env;
    UiLang lang;
  };
  const std::vector<Case> cases = {
      // The test process never sets a message locale, so the system answers "C".
      {"empty KESTRAVO_LOCALE beats LANG", locale_env({{"KESTRAVO_LOCALE", ""}, {"LANG", "de_DE.UTF-8"}}),
       UiLang::English},
      {"LANGUAGE zh_TW", locale_env({{"LANGUAGE", "zh_TW"}}), UiLang::ChineseTraditional},
      {"LANGUAGE zh_SG", locale_env({{"LANGUAGE", "zh_SG"}}), UiLang::ChineseSimplified},
      {"LC_ALL over LANG", locale_env({{"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}), UiLang::French},
      {"nothing set", locale_env({}), UiLang::English},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // run_in_child applies c.env, runs the lambda and reports whether the child exited normally
    // along with the string the lambda returned.
    const auto run = run_in_child(c.env, [] { return lang_number(detect_ui_lang()); });
    ASSERT_TRUE(run.exited_normally);
    EXPECT_EQ(run.result, lang_number(c.lang));
  }
}

// The interface language is detected, and each catalog read, once per process on first use:
// the children below must be the first to ask, so the suite runs in a process where nothing has
// asked yet.
VANTREL_FRESH_PROCESS_SUITE(I18nFirstUse);

// Starts the I18nFirstUse suite in a new process and prints its output and error text if it did
// not pass.
TEST(I18nFirstUseRun, RunsInAFreshProcess) {
  const auto run = vantrel::testsupport::run_suite_in_fresh_process("I18nFirstUse", {});
  EXPECT_TRUE(vantrel::testsupport::fresh_run_passed(run)) << run.result << run.stderr_text;
}

TEST(I18nFirstUse, LanguageDetectedOncePerProcess) {
  if (!vantrel::testsupport::in_fresh_process("I18nFirstUse")) GTEST_SKIP() << "needs a fresh process";
  // The first call picks German from KESTRAVO_LOCALE; changing the variable afterwards affects
  // neither ui_lang nor the later message, which shows detection ran only once.
  const auto run = run_in_child(locale_env({{"KESTRAVO_LOCALE", "de_DE"}}), [] {
    std::string out = t1("core_framework_config_summary_loaded", 3u) + "\n";
    ::setenv("KESTRAVO_LOCALE", "fr_FR", 1);
    out += lang_number(ui_lang()) + "\n";
    out += t1("core_framework_config_summary_loaded", 4u);
    return out;
  });
  ASSERT_TRUE(run.exited_normally);
  EXPECT_EQ(run.result, "3 Framework-Konfigurationen geladen\n3\n4 Framework-Konfigurationen geladen");
}

// For each language, its catalog name must be unique, and its text must be pretty-printed JSON
// with as many keys as English. Each English key must exist with as many placeholders, with the
// fixed tags and names kept and the "[vantrel:vcs] " prefix still at the start. t_for_lang must
// return the very text load_messages reads.
TEST(I18nCatalogs, EveryLanguageHasEveryKeyWithItsPlaceholders) {
  const MessageMap english = load_messages(catalog_text(UiLang::English));
  ASSERT_FALSE(english.empty());
  // Tags and names that stay as they are in every language.
  const std::string_view kept[] = {"[vantrel:vcs]", "VANTREL_VCS_CONFIG", "command_whitelists", "vcs_plugin",
                                   "signatures"};
  std::set<std::string> names;
  for (UiLang lang : kAllUiLangs) {
    SCOPED_TRACE(std::string(catalog_name(lang)));
    EXPECT_TRUE(names.insert(std::string(catalog_name(lang))).second);
    const std::string_view text = catalog_text(lang);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.substr(0, 6), "{\n    ");  // pretty-printed, four-space indent
    const MessageMap messages = load_messages(text);
    ASSERT_EQ(messages.size(), english.size());
    for (const auto& [key, en_text] : english) {
      SCOPED_TRACE(key);
      const auto it = messages.find(key);
      ASSERT_NE(it, messages.end());
      EXPECT_EQ(count_placeholders(it->second), count_placeholders(en_text));
      for (std::string_view k : kept) {
        if (en_text.find(k) != std::string::npos) {
          EXPECT_NE(it->second.find(k), std::string::npos) << k;
        }
      }
      if (en_text.starts_with("[vantrel:vcs] ")) {
        EXPECT_TRUE(it->second.starts_with("[vantrel:vcs] "));
      }
      EXPECT_EQ(t_for_lang(lang, key), std::optional<std::string_view>(it->second));
    }
  }
}

// English texts the code relies on, one German text, and nullopt for a key found in no catalog.
TEST(I18nCatalogs, KeysLookedUpByCode) {
  struct Case {
    std::string_view key;
    std::string_view english;
  };
  const Case cases[] = {
      {"core_framework_config_summary_loaded", "Loaded {} framework configs"},
      {"core_framework_config_summary_failed", "Failed to load framework configs: {}, using empty config"},
      {"core_framework_config_loaded", "Loaded config: {} ({})"},
      {"core_framework_config_load_failed", "Failed to load config file {}: {}"},
      {"vcs_invalid_env_config", "[vantrel:vcs] invalid VANTREL_VCS_CONFIG: {}"},
      {"vcs_invalid_layer_config", "[vantrel:vcs] invalid {} config {}: {}"},
      {"vcs_no_valid_layer_config",
       "[vantrel:vcs] no valid {} vcs_plugin config found; using previous defaults/overrides"},
      {"vcs_unknown_tool_signatures", "[vantrel:vcs] unknown VCS tool key in signatures: {}"},
      {"vcs_unknown_tool_whitelist", "[vantrel:vcs] unknown VCS tool key in command_whitelists: {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    EXPECT_EQ(t_for_lang(UiLang::English, c.key), std::optional<std::string_view>(c.english));
  }
  EXPECT_EQ(t_for_lang(UiLang::German, "vcs_invalid_env_config"),
            std::optional<std::string_view>("[vantrel:vcs] ungültig VANTREL_VCS_CONFIG: {}"));
  EXPECT_EQ(t_for_lang(UiLang::French, "no_such_key"), std::nullopt);
}

// load_messages yields an empty map unless the whole text is one JSON object whose values are all
// strings: one number, null or nested object, a trailing word or comma, or invalid UTF-8 rejects
// every entry.
TEST(I18nCatalogs, LoadMessagesAcceptsOnlyObjectsOfStrings) {
  struct Case {
    std::string_view text;
    std::size_t size;
  };
  const Case cases[] = {
      {R"({"a": "x", "b": "y"})", 2},
      {"{}", 0},
      {"", 0},
      {"not json", 0},
      {"[]", 0},
      {R"("text")", 0},
      {R"({"a": "x", "b": 1})", 0},
      {R"({"a": "x", "b": null})", 0},
      {R"({"a": {"b": "c"}})", 0},
      {R"({"a": "x"} trailing)", 0},
      {R"({"a": "x",})", 0},
      {"{\"a\": \"\xff\"}", 0},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(load_messages(c.text).size(), c.size);
  }
  EXPECT_EQ(load_messages(R"({"k": "caf\u00e9 {}"})").at("k"), "café {}");
}

// Trace of the first case: "x{}" fills the first "{}" to give "x{} and {}", then "y" fills the
// "{}" inside "x{}", giving "xy and {}". In the last case the empty argument fills the first "{}"
// and "z" the second, giving "z".
TEST(I18nFormat, PlaceholdersFilledInTurn) {
  struct Case {
    std::string_view text;
    std::vector<std::string> args;
    std::string_view expected;
  };
  const Case cases[] = {
      {"{} and {}", {"x{}", "y"}, "xy and {}"},  // a "{}" brought in by an argument is taken next
      {"a {} b", {"1", "2", "3"}, "a 1 b"},       // surplus arguments are dropped
      {"{} {} {}", {"1"}, "1 {} {}"},             // unfilled placeholders stay
      {"none", {"x"}, "none"},
      {"{}", {}, "{}"},
      {"{program} {:.2} {}", {"x"}, "{program} {:.2} x"},  // only bare "{}" is a placeholder
      {"{{}}", {"x"}, "{x}"},
      {"{}{}", {"", "z"}, "z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(detail::fill_placeholders(std::string(c.text), c.args), c.expected);
  }
}

// translate uses the key itself as the template when the language's catalog lacks it, so a key
// shaped like a message is filled like one, as in the Russian case; arguments beyond the
// placeholders are dropped.
TEST(I18nFormat, TranslateFallsBackToTheKey) {
  struct Case {
    UiLang lang;
    std::string_view key;
    std::vector<std::string> args;
    std::string_view expected;
  };
  const Case cases[] = {
      {UiLang::English, "core_framework_config_summary_loaded", {"3"}, "Loaded 3 framework configs"},
      {UiLang::German, "core_framework_config_summary_loaded", {"3"}, "3 Framework-Konfigurationen geladen"},
      {UiLang::ChineseTraditional, "core_framework_config_summary_loaded", {"3"}, "已載入 3 個框架設定"},
      {UiLang::English, "no_catalog_has_this", {"x"}, "no_catalog_has_this"},
      {UiLang::Korean, "no_catalog_has_this", {}, "no_catalog_has_this"},
      {UiLang::Russian, "{} and {}", {"x{}", "y"}, "xy and {}"},
      {UiLang::English, "vcs_invalid_layer_config", {"repo", "/r/config/vcs_plugin.json", "bad", "extra"},
       "[vantrel:vcs] invalid repo config /r/config/vcs_plugin.json: bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    EXPECT_EQ(detail::translate(c.lang, c.key, c.args), c.expected);
  }
}

// display turns each argument type into text: strings and views as they are, integers in decimal
// up to the largest uint64_t, and paths as their path string.
TEST(I18nFormat, ArgumentsUseTheirDisplayForm) {
  EXPECT_EQ(detail::display(std::string("text")), "text");
  EXPECT_EQ(detail::display("literal"), "literal");
  EXPECT_EQ(detail::display(std::string_view("view")), "view");
  EXPECT_EQ(detail::display(std::size_t{42}), "42");
  EXPECT_EQ(detail::display(uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(detail::display(std::filesystem::path("config/vcs_plugin.toml")), "config/vcs_plugin.toml");
}

// t1, t2 and t3 take one, two and three arguments and translate in the process language, which is
// English here from LANG; the t3 call on the two-placeholder "core_framework_config_loaded" drops
// "c".
TEST(I18nFormat, MessageFunctionsUnderEnglish) {
  const auto run = run_in_child(locale_env({{"LANG", "en_US.UTF-8"}}), [] {
    std::string out;
    out += t1("core_framework_config_summary_loaded", 3u) + "\n";
    out += t1("no_catalog_has_this", "x") + "\n";
    out += t2("{} and {}", "x{}", "y") + "\n";
    out += t2("core_framework_config_loaded", std::string("rails"), std::filesystem::path("/c/rails.json")) + "\n";
    out += t3("core_framework_config_loaded", "a", "b", "c") + "\n";
    out += t3("vcs_invalid_layer_config", "local", std::filesystem::path(".vantrel/vcs_plugin.toml"), "oops");
    return out;
  });
  ASSERT_TRUE(run.exited_normally);
  EXPECT_EQ(run.result,
            "Loaded 3 framework configs\n"
            "no_catalog_has_this\n"
            "xy and {}\n"
            "Loaded config: rails (/c/rails.json)\n"
            "Loaded config: a (b)\n"
            "[vantrel:vcs] invalid local config .vantrel/vcs_plugin.toml: oops");
}

// The child returns "mismatch" if any thread's result differs and otherwise the common text, which
// must come from the Japanese catalog chosen through KESTRAVO_LOCALE.
TEST(I18nFirstUse, ConcurrentFirstLookups) {
  if (!vantrel::testsupport::in_fresh_process("I18nFirstUse")) GTEST_SKIP() << "needs a fresh process";
  // Every thread races for the first lookup in the same language; all see the same catalog.
  const auto run = run_in_child(locale_env({{"KESTRAVO_LOCALE", "ja"}}), [] {
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
      threads.emplace_back([&, i] { results[i] = t1("vcs_unknown_tool_whitelist", "gh"); });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
      if (r != results[0]) return std::string("mismatch");
    }
    return results[0];
  });
  ASSERT_TRUE(run.exited_normally);
  EXPECT_EQ(run.result, "[vantrel:vcs] command_whitelists に不明な VCS ツールキーがあります: gh");
}
