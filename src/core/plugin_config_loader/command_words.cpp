// Splitting of echoed command lines and matching against the version-control routes.

#include "core/plugin_config_loader/command_words.hpp"

#include <algorithm>
#include <array>

#include "core/plugin_interface/plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel {
namespace {


// Lengths are compared first, so std::equal never reads past the end of `b`; only ASCII letters
// are folded, so "GIT" equals "git" but any other differing byte makes the words unequal.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return unicode::ascii_lower(x) == unicode::ascii_lower(y); });
}

// The last name component of a '/'-separated path: empty pieces and "." are ignored; a path
// ending in "..", or holding no name at all, has none.
std::optional<std::string_view> final_name_component(std::string_view path) {
  // Pieces are taken from the end, right to left: for "bin/git/" the last piece is empty, so `end`
  // moves onto that slash and "git" comes next; for "/" the only piece is empty and the loop ends
  // with nothing.
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view piece = path.substr(start, end - start);
    if (piece == "..") return std::nullopt;
    if (!piece.empty() && piece != ".") return piece;
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  return std::nullopt;
}

// A route takes part only if it is enabled and is not the fallback. A version-control plugin name
// must exist and equal the route's name or group. The route must also list keywords, because an
// empty keyword list could never match a program.
bool is_vcs_route(const RunRouteCapability& cap) {
  const std::string_view vcs = plugin_with_role(PluginRole::VersionControl);
  return cap.enabled && !cap.is_fallback && !vcs.empty() && (cap.name == vcs || cap.route.route_group == vcs) &&
         !cap.route.command_keywords.empty();
}

}  // namespace

std::optional<std::vector<std::string>> split_command_words(std::string_view text) {
  enum class Mode { Plain, Single, Double };
  Mode mode = Mode::Plain;
  std::vector<std::string> words;
  std::string word;
  // The word is kept only if it is not empty, so runs of white space and an empty quoted pair such
  // as '' produce no word; clear() leaves `word` empty again after the move.
  auto end_word = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };

  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t cp = unicode::decode_utf8(text, i);
    // The original bytes, so that malformed input is carried through rather than replaced.
    const std::string_view bytes = text.substr(start, i - start);
    switch (mode) {
      case Mode::Plain:
        if (unicode::is_white_space(cp)) {
          end_word();
        } else if (cp == U'\'') {
          mode = Mode::Single;
        } else if (cp == U'"') {
          mode = Mode::Double;
        } else {
          word.append(bytes);
        }
        break;
      case Mode::Single:
        if (cp == U'\'') {
          mode = Mode::Plain;
        } else {
          word.append(bytes);
        }
        break;
      case Mode::Double:
        if (cp == U'"') {
          mode = Mode::Plain;
        } else if (cp == U'\\' && i < text.size() && (text[i] == '"' || text[i] == '\\')) {
          word.push_back(text[i]);
          ++i;
        } else {
          word.append(bytes);
        }
        break;
    }
  }
  // An unclosed quote rejects the whole line instead of returning a shortened word list: git log
  // 'x gives nothing.
  if (mode != Mode::Plain) return std::nullopt;
  end_word();
  return words;
}

std::string command_keyword_for_route(std::string_view word) {
  // Leading and trailing double quotes are stripped, so "C:/Tools/git.exe" in quotes becomes
  // C:/Tools/git.exe. A word made only of quotes leaves an empty view, which has no name
  // component.
  const std::size_t first = word.find_first_not_of('"');
  const std::string_view unquoted = first == std::string_view::npos
                                        ? std::string_view()
                                        : word.substr(first, word.find_last_not_of('"') - first + 1);

  // With no name component (as for "a/.." or an empty view), the whole word is lowercased as it
  // stands.
  std::string keyword = unicode::ascii_lowercase(final_name_component(unquoted).value_or(word));
  // Matching happens after lowercasing, so "GIT.EXE" becomes "git". Only the first matching suffix
  // is removed, so "git.exe.cmd" becomes "git.exe".
  static constexpr std::array<std::string_view, 5> kLauncherSuffixes{".exe", ".cmd", ".bat", ".com", ".ps1"};
  for (std::string_view suffix : kLauncherSuffixes) {
    if (keyword.size() >= suffix.size() && std::string_view(keyword).ends_with(suffix)) {
      keyword.resize(keyword.size() - suffix.size());
      break;
    }
  }
  return keyword;
}

std::optional<std::size_t> find_subcommand_index_for_route(const RunRouteCapability& cap,
                                                           std::string_view keyword,
                                                           const std::vector<std::string>& args) {
  // Without hints for this keyword, only the generic rules below apply.
  const auto hints_it = cap.run_parse_hints.find(std::string(keyword));
  const RunParseHints* hints = hints_it == cap.run_parse_hints.end() ? nullptr : &hints_it->second;

  std::size_t i = 0;
  while (i < args.size()) {
    // "--" ends the options, so the next word is the subcommand; if "--" is the last word there is
    // none.
    if (args[i] == "--") {
      if (i + 1 < args.size()) return i + 1;
      return std::nullopt;
    }
    const std::string lower = unicode::ascii_lowercase(args[i]);
    // A long option of the form "--name=value" carries its own value and is skipped alone.
    if (lower.starts_with("--") && lower.find('=') != std::string::npos) {
      ++i;
      continue;
    }
    if (hints) {
      // The word must be longer than the prefix: a bare "-c" is not an inline value, but it may
      // still match options_with_value below.
      const bool inline_value =
          std::any_of(hints->inline_value_prefixes.begin(), hints->inline_value_prefixes.end(),
                      [&](const std::string& p) {
                        const std::string prefix = unicode::ascii_lowercase(p);
                        return lower.starts_with(prefix) && lower.size() > prefix.size();
                      });
      if (inline_value) {
        ++i;
        continue;
      }
      const bool takes_value = std::any_of(hints->options_with_value.begin(), hints->options_with_value.end(),
                                           [&](const std::string& o) { return unicode::ascii_lowercase(o) == lower; });
      if (takes_value) {
        // This skips the option and its value. If the option is the last word, `i` passes the end
        // and the result is nothing.
        i += 2;
        continue;
      }
    }
    // Any other word starting with a dash is taken as a flag without a value. With "-c" in
    // options_with_value, the args "-C", "repo", "status" give index 2.
    if (lower.starts_with('-')) {
      ++i;
      continue;
    }
    return i;
  }
  return std::nullopt;
}

std::optional<CommandWords> parse_vcs_command_words_from_argv_with_caps(
    const std::vector<std::string>& words, const std::vector<RunRouteCapability>& caps) {
  if (words.empty()) return std::nullopt;
  const std::string keyword = command_keyword_for_route(words.front());
  const std::vector<std::string> args(words.begin() + 1, words.end());

  for (const auto& cap : caps) {
    if (!is_vcs_route(cap)) continue;
    const auto& keywords = cap.route.command_keywords;
    if (std::none_of(keywords.begin(), keywords.end(),
                     [&](const std::string& k) { return eq_ignore_ascii_case(k, keyword); })) {
      continue;
    }
    // The first route that claims the program decides, even when it finds no subcommand.
    const auto index = find_subcommand_index_for_route(cap, keyword, args);
    if (!index) return std::nullopt;
    std::vector<std::string> rest;
    // Each returned index is below args.size(), so `rest` always holds at least the subcommand.
    rest.reserve(args.size() - *index);
    for (std::size_t j = *index; j < args.size(); ++j) rest.push_back(unicode::ascii_lowercase(args[j]));
    return CommandWords{keyword, std::move(rest)};
  }
  return std::nullopt;
}

std::optional<CommandWords> parse_vcs_command_words_from_line(std::string_view line) {
  // Trimming first keeps leading and trailing white space of the echoed line out of the split.
  auto words = split_command_words(unicode::trim(line));
  if (!words || words->empty()) return std::nullopt;
  return parse_vcs_command_words_from_argv_with_caps(*words, ROUTE_CAPABILITIES_CACHE());
}

}  // namespace vantrel
