/*
 * Shortens the output of the `az` command-line tool. Both entries run `compact_az_dispatch`
 * through `run_entry`. The dispatcher removes terminal escapes and returns short input unchanged.
 * It sends `repos create`, `delete`, `show` and `list` to their own compactors and all other
 * output to `compact_lines`. Each compactor walks the trimmed lines and keeps the echoed command
 * line as it is. It rewrites or drops the other lines and joins the result with `join_lines`;
 * `compact_az_list` builds its own two-line result instead.
 */
#include "plugins/vcs/az/vcs_az_compact.hpp"

#include <utility>
#include <vector>

#include "plugins/vcs/common/vcs_hosting_common.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_az {

namespace {

using namespace vcs_hosting;
using unicode::trim;

// Turns a split key/value line into its tagged form, with keys compared exactly as given. For
// example, key "defaultbranch" with value "main" gives "BR:main". Web and remote addresses are
// shortened through `abbreviate_az_url`. An unknown key keeps its own name, so "foo" with "bar"
// gives "foo:bar".
std::string key_value_line(const KeyValue& kv) {
  const std::string_view v = kv.value;
  if (kv.key == "id") return cat({"ID:", v});
  if (kv.key == "name") return cat({"REPO:", v});
  if (kv.key == "project") return cat({"PRJ:", v});
  if (kv.key == "syncstatus") return cat({"SS:", v});
  if (kv.key == "defaultbranch") return cat({"BR:", v});
  if (kv.key == "weburl" || kv.key == "remoteurl") return cat({"URL:", abbreviate_az_url(v)});
  return cat({kv.key, ":", v});
}

// The fallback filter for output the dispatcher does not route. Only the first line starting with
// "az " is kept verbatim as the command; any later one goes through the rules below like any other
// line.
std::string compact_lines(std::string_view text) {
  std::vector<std::string> out;
  bool command_kept = false;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (line == "[" || line == "]" || line == "{" || line == "}") continue;
    if (!command_kept && line.starts_with("az ")) {
      command_kept = true;
      out.emplace_back(line);
      continue;
    }
    const std::string_view t = strip_check_marks(line);
    // Both phrases are 18 characters long, so a shorter line cannot match and skips the
    // lower-casing. Matching is case-insensitive, and a matching line is dropped.
    if (t.size() >= 18) {
      const std::string l = lower(t);
      if (l.starts_with("repository created") || l.starts_with("repository deleted")) continue;
    }
    // Alerts are tried before the key/value split, so an alert line gets its alert form and not a
    // "key:value" form.
    if (auto alert = map_az_alert(t)) {
      out.push_back(std::move(*alert));
      continue;
    }
    // A pair with an empty value falls through and is kept as the line without check marks.
    if (auto kv = split_key_value(t); kv && !kv->value.empty()) {
      out.push_back(key_value_line(*kv));
      continue;
    }
    out.emplace_back(t);
  }
  return join_lines(out);
}

// The object that starts at `text[0]` ("{"), up to its matching "}" by counting braces;
// nothing when it does not close.
std::optional<std::string_view> braced_object(std::string_view text) {
  // Expects `text[0]` to be "{"; otherwise an early "}" takes the depth below zero and it never
  // returns to zero. Braces inside quoted strings are counted too. Example: "{a{b}c}x" gives
  // "{a{b}c}".
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    if (text[i] == '}' && --depth == 0) return text.substr(0, i + 1);
  }
  return std::nullopt;
}

}  // namespace

// With `EntryGuard::AsIs` the dispatcher's result is returned even when it is longer than the
// input.
std::string compact_az_log_for_ai(std::string_view text) {
  return run_entry("compact_az_log_for_ai", text, &compact_az_dispatch, EntryGuard::AsIs);
}

// The other mode is the log mode under a span of its own.
std::string compact_az_other_for_ai(std::string_view text) {
  return run_entry("compact_az_other_for_ai", text, &compact_az_log_for_ai, EntryGuard::AsIs);
}

// Routing needs at least two routed words, with "repos" first. An unknown second word, such as
// "repos update", falls through to the generic line filter.
std::string compact_az_dispatch(std::string_view text) {
  DispatchInput in = prepare_input(text, Escapes::Strip);
  if (in.is_short) return std::move(in.text);
  if (const auto words = routed_words(in.text, "az"); words && words->size() >= 2 && (*words)[0] == "repos") {
    const std::string& second = (*words)[1];
    if (second == "create") return compact_az_create(in.text);
    if (second == "delete") return compact_az_delete(in.text);
    if (second == "show") return compact_az_show(in.text);
    if (second == "list") return compact_az_list(in.text);
  }
  return compact_lines(in.text);
}

std::optional<std::string> map_az_alert(std::string_view line) { return alert_form(line); }

std::string abbreviate_az_url(std::string_view text) {
  return shorten_urls(text, {Service::Azure, Service::GitHub, Service::GitLab, Service::Bitbucket});
}

std::optional<std::string> extract_az_json_string(std::string_view text, std::string_view field) {
  return extract_json_field(text, field);
}

// The first trimmed line is kept as the header. The remaining lines, without blanks and bare
// brackets, are joined with spaces into one body, so JSON fields spread over several lines can be
// searched as one string. When no field is found, only the header is returned; empty input gives
// an empty string.
std::string compact_az_list(std::string_view text) {
  const auto lines = trimmed_lines(text);
  const std::string header(lines.empty() ? std::string_view() : lines[0]);
  std::vector<std::string> body_lines;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty() || lines[i] == "[" || lines[i] == "]") continue;
    body_lines.emplace_back(lines[i]);
  }
  const std::string body = join(body_lines, " ");
  std::vector<std::string> parts;
  if (const std::size_t at = body.find("\"project\""); at != std::string::npos) {
    // 9 is the length of "\"project\"" with its quotes. Any colons and spaces after it are
    // removed, so the value must start with "{" for its "name" to be read as the project.
    std::string_view rest = trim(std::string_view(body).substr(at + 9));
    while (rest.starts_with(':')) rest.remove_prefix(1);
    rest = trim(rest);
    if (rest.starts_with('{')) {
      if (const auto object = braced_object(rest)) {
        if (auto name = extract_az_json_string(*object, "name")) parts.push_back(cat({"PRJ:", *name}));
      }
    }
  }
  // These three fields are searched in the whole body, not only outside the project object.
  if (auto v = extract_az_json_string(body, "name")) parts.push_back(cat({"REPO:", *v}));
  if (auto v = extract_az_json_string(body, "id")) parts.push_back(cat({"ID:", *v}));
  if (auto v = extract_az_json_string(body, "defaultBranch")) parts.push_back(cat({"BR:", *v}));
  if (parts.empty()) return header;
  return cat({header, "\n", join(parts, " ")});
}

// Alert lines and the command line are written in input order. Every recognised field is collected
// into `parts` and written last as one space-separated line. A line that does not split as
// key/value becomes a "PRJ:" piece. Key/value lines with other keys are dropped.
std::string compact_az_show(std::string_view text) {
  std::vector<std::string> out;
  std::vector<std::string> parts;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (line.starts_with("az repos show")) {
      out.emplace_back(line);
      continue;
    }
    if (auto alert = map_az_alert(line)) {
      out.push_back(std::move(*alert));
      continue;
    }
    const auto kv = split_key_value(line);
    if (!kv) {
      parts.push_back(cat({"PRJ:", line}));
    } else if (kv->key == "remoteurl") {
      parts.push_back(cat({"URL:", abbreviate_az_url(kv->value)}));
    } else if (kv->key == "syncstatus") {
      parts.push_back(cat({"SS:", kv->value}));
    } else if (kv->key == "defaultbranch") {
      parts.push_back(cat({"BR:", kv->value}));
    }
  }
  if (!parts.empty()) out.push_back(join(parts, " "));
  return join_lines(out);
}

std::string compact_az_create(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (line.starts_with("az repos create")) {
      out.emplace_back(line);
      continue;
    }
    const std::string_view t = strip_check_marks(line);
    if (!t.starts_with("Repository created:")) {
      out.emplace_back(t);
      continue;
    }
    // 19 is the length of "Repository created:".
    const std::string_view rest = trim(t.substr(19));
    std::size_t at = rest.find("http://");
    if (at == std::string_view::npos) at = rest.find("https://");
    if (at == std::string_view::npos) {
      out.push_back(cat({"A:", rest}));
      continue;
    }
    const std::string_view address = rest.substr(at);
    const std::size_t git = address.rfind("/_git/");
    // The name is the text after the last "/_git/"; without that marker, the whole address is used
    // as the name.
    const std::string_view name = git == std::string_view::npos ? address : address.substr(git + 6);
    out.push_back(cat({"A:", name, " URL:", abbreviate_az_url(address)}));
  }
  return join_lines(out);
}

// "Repository deleted: x" becomes "D:x", since 19 is the prefix length. Other lines lose only
// their check marks.
std::string compact_az_delete(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (line.starts_with("az repos delete")) {
      out.emplace_back(line);
      continue;
    }
    const std::string_view t = strip_check_marks(line);
    if (t.starts_with("Repository deleted:")) {
      out.push_back(cat({"D:", trim(t.substr(19))}));
    } else {
      out.emplace_back(t);
    }
  }
  return join_lines(out);
}

}  // namespace vantrel::plugins::vcs_az
