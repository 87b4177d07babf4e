/*
 * Resolves message keys to text in the interface language. ui_lang detects that language once per
 * process: select_ui_lang takes the first set, valid-UTF-8 locale variable, or else the C
 * library's message locale, normalise_tag folds it, and ui_lang_from_tag maps its start to a
 * UiLang. translate looks the key up through t_for_lang, falls back to English and then to the
 * key, and fill_placeholders puts the arguments into the "{}" slots in order. Each language's
 * embedded JSON catalog is parsed once, on its first lookup.
 */
#include <locale.h>

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "utils/i18n/i18n.hpp"
#include "utils/embedded.hpp"
#include "utils/unicode.hpp"

namespace vantrel::i18n {

namespace {

// Out-of-range enum values map to English, so the per-language arrays are never indexed past their
// end.
std::size_t index_of(UiLang lang) {
  const auto i = static_cast<std::size_t>(lang);
  return i < kUiLangCount ? i : 0;
}

}  // namespace

std::string_view catalog_name(UiLang lang) {
  static constexpr std::array<std::string_view, kUiLangCount> kNames = {
      "en", "zh-Hans", "ar", "de", "es", "fr", "ja", "ko", "ru", "zh-Hant",
  };
  return kNames[index_of(lang)];
}

std::string_view catalog_text(UiLang lang) {
  // German, for example, reads "utils/i18n/de.embed.json"; a missing file gives an empty view,
  // which load_messages turns into an empty map.
  const std::string path = "utils/i18n/" + std::string(catalog_name(lang)) + ".embed.json";
  return embedded_file(path).value_or(std::string_view());
}

MessageMap load_messages(std::string_view catalog_text) {
  // Parsing without exceptions makes malformed text yield a value that is not an object, so it
  // ends in an empty map.
  const auto doc = nlohmann::json::parse(catalog_text, /*cb=*/nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return {};
  MessageMap messages;
  for (const auto& [key, value] : doc.items()) {
    // A single non-string value rejects the whole catalog, not only that key.
    if (!value.is_string()) return {};
    messages.insert_or_assign(key, value.get<std::string>());
  }
  return messages;
}

std::optional<std::string_view> t_for_lang(UiLang lang, std::string_view key) {
  // One slot per language, filled on the first lookup in it; other threads wait for it.
  struct Slot {
    std::once_flag once;
    MessageMap messages;
  };
  static std::array<Slot, kUiLangCount> slots;
  Slot& slot = slots[index_of(lang)];
  // The slot counts as filled even when loading gave an empty map, so a broken catalog is never
  // parsed again. The returned views point into this static map and stay valid for the process.
  std::call_once(slot.once, [&] { slot.messages = load_messages(catalog_text(lang)); });
  const auto it = slot.messages.find(key);
  if (it == slot.messages.end()) return std::nullopt;
  return std::string_view(it->second);
}

namespace detail {

std::string normalise_tag(std::string_view tag) {
  std::string out(tag);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (c == '_') {
      c = '-';
    }
  }
  return out;
}

UiLang ui_lang_from_tag(std::string_view t) {
  // Checked before the two-letter table, since "zh-tw" would otherwise match "zh" and give
  // Simplified Chinese.
  if ((t.size() >= 5 && (t.starts_with("zh-tw") || t.starts_with("zh-hk") || t.starts_with("zh-mo"))) ||
      t.starts_with("zh-hant")) {
    return UiLang::ChineseTraditional;
  }
  // An empty tag or "c" gives English, as does any tag whose first two letters are not in the
  // table, such as "posix".
  if (t.size() < 2) return UiLang::English;
  struct Prefix {
    std::string_view code;
    UiLang lang;
  };
  static constexpr Prefix kPrefixes[] = {
      {"zh", UiLang::ChineseSimplified}, {"ar", UiLang::Arabic},   {"de", UiLang::German},
      {"es", UiLang::Spanish},           {"fr", UiLang::French},   {"ja", UiLang::Japanese},
      {"ko", UiLang::Korean},            {"ru", UiLang::Russian},
  };
  const std::string_view two = t.substr(0, 2);
  for (const auto& p : kPrefixes) {
    if (two == p.code) return p.lang;
  }
  return UiLang::English;
}

UiLang select_ui_lang(std::span<const std::optional<std::string_view>> env_values,
                      const std::function<std::optional<std::string>()>& system_locale) {
  std::string tag;
  for (const auto& value : env_values) {
    // The first variable that is set decides, even when empty; one that is not UTF-8 counts
    // as unset.
    if (value && unicode::is_valid_utf8(*value)) {
      tag = normalise_tag(*value);
      break;
    }
  }
  // An empty tag, whether no usable variable was set or the first one was empty, falls to the
  // system locale.
  if (tag.empty() && system_locale) {
    if (auto sys = system_locale()) tag = normalise_tag(*sys);
  }
  return ui_lang_from_tag(tag);
}

std::optional<std::string> system_ui_locale() {
  // A null name only queries the current setting and changes nothing.
  const char* name = ::setlocale(LC_MESSAGES, nullptr);
  if (name == nullptr || *name == '\0') return std::nullopt;
  return std::string(name);
}

std::string fill_placeholders(std::string text, std::span<const std::string> args) {
  for (const auto& arg : args) {
    const std::size_t pos = text.find("{}");
    if (pos == std::string::npos) break;  // nothing left for this or any later argument
    // The search restarts at the text's start, so "{}" inside an argument is itself filled by the
    // next argument: "a {}" with "{}" then "x" gives "a x".
    text.replace(pos, 2, arg);
  }
  return text;
}

std::string translate(UiLang lang, std::string_view key, std::span<const std::string> args) {
  std::optional<std::string_view> text = t_for_lang(lang, key);
  if (!text && lang != UiLang::English) text = t_for_lang(UiLang::English, key);
  return fill_placeholders(std::string(text.value_or(key)), args);
}

}  // namespace detail

UiLang detect_ui_lang() {
  std::array<std::optional<std::string_view>, detail::kLocaleVariables.size()> values;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (const char* v = std::getenv(detail::kLocaleVariables[i])) values[i] = std::string_view(v);
  }
  return detail::select_ui_lang(values, detail::system_ui_locale);
}

UiLang ui_lang() {
  // The function-local static runs detection once, even across threads; later changes to the
  // environment are not seen.
  static const UiLang UI_LANG_CACHE = detect_ui_lang();
  return UI_LANG_CACHE;
}

}  // namespace vantrel::i18n
