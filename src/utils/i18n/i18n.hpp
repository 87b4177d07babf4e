#pragma once

// User-facing messages: code names a message by its key and gets the text in the user's
// interface language from one of ten catalogs compiled into the module, falling back to
// English and then to the key itself. Arguments fill the text's "{}" placeholders in turn.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

namespace vantrel::i18n {

enum class UiLang : uint8_t {
  English = 0,
  ChineseSimplified = 1,
  Arabic = 2,
  German = 3,
  Spanish = 4,
  French = 5,
  Japanese = 6,
  Korean = 7,
  Russian = 8,
  ChineseTraditional = 9,
};

inline constexpr std::size_t kUiLangCount = 10;

inline constexpr std::array<UiLang, kUiLangCount> kAllUiLangs = {
    UiLang::English,  UiLang::ChineseSimplified, UiLang::Arabic,  UiLang::German,  UiLang::Spanish,
    UiLang::French,   UiLang::Japanese,          UiLang::Korean,  UiLang::Russian, UiLang::ChineseTraditional,
};

// Short name of the language's catalog ("en", "de", "zh-Hant", ...).
std::string_view catalog_name(UiLang lang);

// The language's catalog as compiled into the module (empty when it is missing).
std::string_view catalog_text(UiLang lang);

using MessageMap = std::map<std::string, std::string, std::less<>>;

// The catalog's key -> text map; empty when the text is not a JSON object of strings.
MessageMap load_messages(std::string_view catalog_text);

// The key's text in the language's catalog; the catalog is parsed on its first lookup and kept
// for the rest of the process.
std::optional<std::string_view> t_for_lang(UiLang lang, std::string_view key);

// Detects the interface language from the environment and the system locale. Only the cached
// accessor below calls it.
UiLang detect_ui_lang();

// The interface language, detected once per process on first use (UI_LANG_CACHE).
UiLang ui_lang();

namespace detail {

// The variables that decide the interface language, first one set wins.
inline constexpr std::array<const char*, 5> kLocaleVariables = {"KESTRAVO_LOCALE", "LANGUAGE", "LC_ALL",
                                                                 "LC_MESSAGES", "LANG"};

// ASCII letters to lower case, "_" to "-".
std::string normalise_tag(std::string_view tag);

// A normalised tag -> the language; only the start of the tag counts.
UiLang ui_lang_from_tag(std::string_view normalised_tag);

// The detection on given values of kLocaleVariables (nullopt: unset), in that order. The system
// locale is asked for only when the values leave the tag empty.
UiLang select_ui_lang(std::span<const std::optional<std::string_view>> env_values,
                      const std::function<std::optional<std::string>()>& system_locale);

// The process's message locale as the C library reports it; nullopt when it gives none.
std::optional<std::string> system_ui_locale();

// Each argument in turn replaces the first "{}" of the text so far; surplus arguments are
// dropped and unfilled placeholders stay.
std::string fill_placeholders(std::string text, std::span<const std::string> args);

// The key's text in `lang`, else in English, else the key itself, with the arguments filled in.
std::string translate(UiLang lang, std::string_view key, std::span<const std::string> args);

// The display form of a message argument: text as is, a path as its native string, anything
// else as fmt writes it ("{}").
template <typename T>
std::string display(const T& value) {
  if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return value.string();
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else {
    return fmt::format("{}", value);
  }
}

}  // namespace detail

template <typename A>
std::string t1(std::string_view key, const A& a) {
  const std::array<std::string, 1> args = {detail::display(a)};
  return detail::translate(ui_lang(), key, args);
}

template <typename A, typename B>
std::string t2(std::string_view key, const A& a, const B& b) {
  const std::array<std::string, 2> args = {detail::display(a), detail::display(b)};
  return detail::translate(ui_lang(), key, args);
}

template <typename A, typename B, typename C>
std::string t3(std::string_view key, const A& a, const B& b, const C& c) {
  const std::array<std::string, 3> args = {detail::display(a), detail::display(b), detail::display(c)};
  return detail::translate(ui_lang(), key, args);
}

}  // namespace vantrel::i18n
