/*
 * Helpers behind the compact modes of the hosting-service tools. An entry runs a dispatcher inside
 * a trace span and, for PreferNonExpanding, passes input and result on to prefer_non_expanding.
 * Input preparation may strip terminal escapes and flags short texts. Small line utilities read
 * command words, alert lines, key:value pairs, listing headers and reviewer values. Service
 * addresses are shortened by plain prefix replacement, and JSON fields are found by text search,
 * not parsing.
 */
#include "plugins/vcs/common/vcs_hosting_common.hpp"

#include <algorithm>
#include <array>

#include "core/tracing/observability.hpp"
#include "core/plugin_config_loader/command_words.hpp"
#include "core/utils/ansi.hpp"
#include "core/utils/lines.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "plugins/vcs/common/vcs_compact_common.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_hosting {

using unicode::trim;

std::string run_entry(std::string_view span, std::string_view text, std::string (*dispatch)(std::string_view),
                      EntryGuard guard) {
  VT_SPAN(span);
  std::string out = dispatch(text);
  // With AsIs the dispatcher's output is returned untouched.
  if (guard == EntryGuard::PreferNonExpanding) return prefer_non_expanding(text, std::move(out));
  return out;
}

DispatchInput prepare_input(std::string_view text, Escapes escapes) {
  DispatchInput in;
  // is_short is measured after stripping, so escape bytes never count toward kShortInput.
  in.text = escapes == Escapes::Strip ? strip_ansi(text) : std::string(text);
  // Bytes, not characters, are counted: a 49-byte text is short, a 50-byte one is not.
  in.is_short = in.text.size() < kShortInput;
  return in;
}

std::vector<std::string_view> trimmed_lines(std::string_view text) {
  std::vector<std::string_view> out;
  // The views point into `text`, which must outlive the returned vector.
  for_each_line(text, [&](std::string_view line) { out.push_back(trim(line)); });
  return out;
}

std::vector<std::string_view> words_of(std::string_view line) { return white_space_words(line); }

std::size_t chars(std::string_view text) { return unicode::char_count(text); }

std::string lower(std::string_view text) { return unicode::ascii_lowercase(text); }

std::string cat(std::initializer_list<std::string_view> parts) {
  // The sizes are summed first so the output is allocated once.
  std::size_t n = 0;
  for (std::string_view p : parts) n += p.size();
  std::string out;
  out.reserve(n);
  for (std::string_view p : parts) out.append(p);
  return out;
}

std::optional<Command> command_words(std::string_view text) {
  // Only the anchor line picked by vcs_compact is parsed for command words.
  auto parsed = parse_vcs_command_words_from_line(vcs_compact::anchor_line(text));
  if (!parsed) return std::nullopt;
  return Command{std::move(parsed->first), std::move(parsed->second)};
}

std::optional<std::vector<std::string>> routed_words(std::string_view text, std::string_view tool) {
  auto cmd = command_words(text);
  // A missing command and a different program both give nothing, so a caller cannot tell them
  // apart.
  if (!cmd || cmd->tool != tool) return std::nullopt;
  return std::move(cmd->words);
}

std::string_view strip_check_marks(std::string_view line) {
  static constexpr std::string_view kCheck = "\u2713";
  while (line.starts_with(kCheck)) line.remove_prefix(kCheck.size());
  return trim(line);
}

bool is_alert(std::string_view line) {
  return contains_any_ascii_ci(line, {"conflict", "error:", "failed", "rejected"});
}

std::optional<std::string> alert_form(std::string_view line) {
  if (!is_alert(line)) return std::nullopt;
  const std::string_view rest = unicode::trim_start(line);
  // Leading white space is dropped before this check, so an indented "!error: x" is not marked a
  // second time.
  if (rest.starts_with('!')) return std::string(rest);
  return cat({"!", rest});
}

std::string alert_or_line(std::string_view line) {
  auto alert = alert_form(line);
  return alert ? std::move(*alert) : std::string(line);
}

std::optional<KeyValue> split_key_value(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return KeyValue{lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1))};
}

bool is_dash_rule(std::string_view line) {
  // Ten characters at least, a stricter length than the three that the diff parser's separator
  // rule needs.
  return line.size() >= 10 && line.find_first_not_of("-=") == std::string_view::npos;
}

std::size_t count_capital_words(const std::vector<std::string_view>& words) {
  return static_cast<std::size_t>(std::count_if(words.begin(), words.end(), [](std::string_view w) {
    // ASCII A to Z only: "ID" counts, while "A" and "Id" do not.
    return w.size() >= 2 && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  }));
}

bool is_listing_header(std::string_view line) {
  static constexpr std::array<std::string_view, 17> kColumns = {
      "name",     "title",    "files",      "labels",      "author",     "status",
      "public",   "active",   "deploy",     "updated",     "created",    "trigger",
      "assignee", "duration", "visibility", "description", "environment"};
  const auto words = words_of(line);
  // Fewer than three words are never a header.
  if (words.size() < 3) return false;
  // Three capital words are enough on their own, so "NAME STATUS AGE" is a header without any
  // column lookup.
  if (count_capital_words(words) > 2) return true;
  // Each word is lower-cased before lookup, so "Name Title Author" gives three columns and is a
  // header.
  const auto columns = std::count_if(words.begin(), words.end(), [](std::string_view w) {
    const std::string l = lower(w);
    return std::find(kColumns.begin(), kColumns.end(), l) != kColumns.end();
  });
  return columns > 2;
}

std::string reviewers_value(std::string_view value) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = value.find(',', pos);
    std::string_view piece =
        value.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    // Each piece is cut at its first "(" and then trimmed: "a (ok), b" gives "a,b".
    piece = trim(piece.substr(0, piece.find('(')));
    pieces.emplace_back(piece);
    // An empty value still yields one empty piece, so the result is empty too.
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return join(pieces, ",");
}

std::string_view service_prefix(Service s) {
  switch (s) {
    case Service::GitHub:
      return "https://github.com/";
    case Service::GitLab:
      return "https://gitlab.com/";
    case Service::Azure:
      return "https://dev.azure.com/";
    case Service::Bitbucket:
      return "https://bitbucket.org/";
    case Service::Gist:
      return "https://gist.github.com/";
    case Service::GitHubApi:
      return "https://api.github.com/repos/";
    case Service::Gerrit:
      return "https://review.gerrithub.io/";
    case Service::GerritSsh:
      return "ssh://review.gerrithub.io:29418/";
  }
  return {};
}

std::string_view service_short(Service s) {
  switch (s) {
    case Service::GitHub:
      return "gh:";
    case Service::GitLab:
      return "gl:";
    case Service::Azure:
      return "az:";
    case Service::Bitbucket:
      return "bb:";
    case Service::Gist:
      return "gist:";
    case Service::GitHubApi:
      return "api:";
    case Service::Gerrit:
      return "gr:";
    case Service::GerritSsh:
      return "ssh:gr:";
  }
  return {};
}

std::string shorten_urls(std::string_view text, std::initializer_list<Service> order) {
  std::string out(text);
  for (Service s : order) {
    // Each service works on the result of the one before; the find test skips replace_all when the
    // prefix is absent.
    if (out.find(service_prefix(s)) != std::string::npos)
      out = replace_all(out, service_prefix(s), service_short(s));
  }
  return out;
}

std::optional<std::string> extract_json_field(std::string_view text, std::string_view field) {
  // The quoted name is searched anywhere in the text, so the first match may be a nested key or a
  // string value.
  const std::string quoted = cat({"\"", field, "\""});
  const std::size_t at = text.find(quoted);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + quoted.size());
  while (rest.starts_with(':')) rest.remove_prefix(1);
  rest = trim(rest);
  if (rest.starts_with('"')) {
    rest.remove_prefix(1);
    const std::size_t close = rest.find('"');
    // A string value without a closing quote gives nothing.
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(0, close));
  }
  // An unquoted value stops at "," or "}": {"n": 42} gives "42", while {"a":} leaves an empty
  // value and gives nothing.
  const std::string_view value = trim(rest.substr(0, rest.find_first_of(",}")));
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

}  // namespace vantrel::plugins::vcs_hosting
