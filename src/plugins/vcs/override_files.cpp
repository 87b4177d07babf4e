// Reading the version-control override files (JSON with the strict reader, TOML with toml++)
// and applying their layers in order: repository, local, environment.

#include <fmt/format.h>
#include <toml++/toml.h>

#include <array>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "utils/i18n/i18n.hpp"
#include "core/tracing/observability.hpp"
#include "core/strict_json/reader.hpp"
#include "core/utils/file.hpp"
#include "utils/unicode.hpp"
#include "plugins/vcs/settings.hpp"

namespace vantrel::plugins {
namespace fs = std::filesystem;

namespace {

// Both readers name this struct in their messages, so a JSON error and a TOML error for the same
// key point at the same config type.
constexpr std::string_view kStructName = "struct VcsOverrideConfig";
// The literal behind this view ends in a NUL, which is what lets load() pass data() straight to
// getenv.
constexpr std::string_view kEnvVariable = "VANTREL_VCS_CONFIG";

void warn(const std::string& message) { obs::write_stderr(message + "\n"); }

// --- JSON ------------------------------------------------------------------------------------

using ToolListMap = std::map<std::string, std::vector<std::string>>;

// Each array element is read as a string, in order; the element index the reader passes is not
// needed.
std::vector<std::string> read_string_list(json::Reader& r) {
  std::vector<std::string> out;
  r.read_array([&](std::size_t) { out.push_back(r.read_string()); });
  return out;
}

// null is an absent map; a tool key written twice is an error, as it is in TOML.
ToolListMap read_tool_lists(json::Reader& r) {
  ToolListMap out;
  // Peeking first lets a JSON null stand for an absent map: the result is empty, the same as when
  // the key is left out.
  if (r.peek() == json::Reader::Type::Null) {
    r.read_null();
    return out;
  }
  if (r.peek() != json::Reader::Type::Object) r.fail_invalid_type("a map");
  r.read_object([&](std::string_view key) {
    std::string owned(key);
    // A key seen twice fails the whole read instead of letting the later list replace the earlier
    // one, so {"git":["a"],"git":["b"]} is an error.
    if (out.contains(owned)) r.fail(fmt::format("duplicate key `{}`", owned));
    out.emplace(std::move(owned), read_string_list(r));
  });
  return out;
}

// Each field entry pairs a JSON key with a closure that writes straight into `out`, so `out` must
// stay alive until read_struct returns, which it does within this function.
VcsOverrideConfig read_json_config(json::Reader& r) {
  VcsOverrideConfig out;
  // Keeps null as an unset value, distinct from an explicit false.
  auto optional_bool = [](std::optional<bool>& dst) {
    return [&dst](json::Reader& rr) { dst = rr.read_optional([&] { return rr.read_bool(); }); };
  };
  // The replace flags have no unset state: null reads as false.
  auto flag = [](bool& dst) {
    return
        [&dst](json::Reader& rr) { dst = rr.read_optional([&] { return rr.read_bool(); }).value_or(false); };
  };
  // The eight keys match those read_toml_config recognises, so both formats fill the same fields.
  const std::array<json::Field, 8> fields{{
      {"dictionaryize_paths", false, optional_bool(out.dictionaryize_paths)},
      {"compact_leading_ws", false, optional_bool(out.compact_leading_ws)},
      {"collapse_blank_lines", false, optional_bool(out.collapse_blank_lines)},
      {"max_blank_lines", false,
       [&](json::Reader& rr) { out.max_blank_lines = rr.read_optional([&] { return rr.read_u64(); }); }},
      {"command_whitelists", false, [&](json::Reader& rr) { out.command_whitelists = read_tool_lists(rr); }},
      {"signatures", false, [&](json::Reader& rr) { out.signatures = read_tool_lists(rr); }},
      {"replace_command_whitelists", false, flag(out.replace_command_whitelists)},
      {"replace_signatures", false, flag(out.replace_signatures)},
  }};
  json::read_struct(r, kStructName, fields);
  return out;
}

// --- TOML ------------------------------------------------------------------------------------

// A wrongly typed value, reported with the key it stands under and its position.
struct TomlValueError {
  std::string message;
};

// Names the node's TOML type for messages such as "invalid type: string, expected a boolean";
// node_type::none falls through to the generic "value".
std::string_view toml_type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "table";
    case toml::node_type::array:
      return "array";
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "floating point";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "date-time";
    case toml::node_type::none:
      break;
  }
  return "value";
}

// Throws instead of returning, so a type check deep in a tool list aborts the whole key loop;
// read_toml_config catches it and turns it into an error result. The position is the start of the
// offending node.
[[noreturn]] void toml_fail(const toml::node& node, std::string_view key, std::string message) {
  const auto& at = node.source().begin;
  throw TomlValueError{fmt::format("{} for key `{}` in {} at line {} column {}", message, key, kStructName,
                                   at.line, at.column)};
}

[[noreturn]] void toml_invalid_type(const toml::node& node, std::string_view key, std::string_view expected) {
  toml_fail(node, key, fmt::format("invalid type: {}, expected {}", toml_type_name(node), expected));
}

// No return follows the failure call because toml_invalid_type is [[noreturn]].
bool toml_bool(const toml::node& node, std::string_view key) {
  if (const auto* b = node.as_boolean()) return b->get();
  toml_invalid_type(node, key, "a boolean");
}

std::uint64_t toml_unsigned(const toml::node& node, std::string_view key) {
  const auto* i = node.as_integer();
  if (i == nullptr) toml_invalid_type(node, key, "u64");
  // TOML integers are signed 64-bit, so a negative value passes the type check and is refused
  // here: -1 gives "invalid value: integer `-1`, expected u64".
  if (i->get() < 0) toml_fail(node, key, fmt::format("invalid value: integer `{}`, expected u64", i->get()));
  return static_cast<std::uint64_t>(i->get());
}

ToolListMap toml_tool_lists(const toml::node& node, std::string_view key) {
  const auto* table = node.as_table();
  if (table == nullptr) toml_invalid_type(node, key, "a map");
  ToolListMap out;
  for (const auto& [tool_key, value] : *table) {
    // Errors inside a tool's list name the dotted path, e.g. `signatures.git`, so the message
    // shows which tool's entry is wrong.
    const std::string entry_key = fmt::format("{}.{}", key, tool_key.str());
    const auto* array = value.as_array();
    if (array == nullptr) toml_invalid_type(value, entry_key, "a sequence");
    std::vector<std::string> words;
    for (const auto& element : *array) {
      const auto* s = element.as_string();
      if (s == nullptr) toml_invalid_type(element, entry_key, "a string");
      words.push_back(s->get());
    }
    // No duplicate check is needed here: a TOML table cannot hold the same key twice, so the
    // parser has already refused such input.
    out.emplace(std::string(tool_key.str()), std::move(words));
  }
  return out;
}

// Parse errors and type errors both become error results carrying a line and column; top-level
// keys other than the eight known ones fall through the if chain and are ignored.
Result<VcsOverrideConfig, std::string> read_toml_config(const std::string& text, const std::string& source) {
  toml::table root;
#if TOML_EXCEPTIONS
  // toml++ reports parse failures by exception or by a result object depending on TOML_EXCEPTIONS;
  // both builds produce the same message shape.
  try {
    root = toml::parse(text, source);
  } catch (const toml::parse_error& e) {
    return make_err(fmt::format("{} at line {} column {}", e.description(), e.source().begin.line,
                                e.source().begin.column));
  }
#else
  auto parsed = toml::parse(text, source);
  if (!parsed) {
    const auto& e = parsed.error();
    return make_err(fmt::format("{} at line {} column {}", e.description(), e.source().begin.line,
                                e.source().begin.column));
  }
  root = std::move(parsed).table();
#endif
  VcsOverrideConfig out;
  try {
    for (const auto& [k, value] : root) {
      const std::string_view key = k.str();
      if (key == "dictionaryize_paths") {
        out.dictionaryize_paths = toml_bool(value, key);
      } else if (key == "compact_leading_ws") {
        out.compact_leading_ws = toml_bool(value, key);
      } else if (key == "collapse_blank_lines") {
        out.collapse_blank_lines = toml_bool(value, key);
      } else if (key == "max_blank_lines") {
        out.max_blank_lines = toml_unsigned(value, key);
      } else if (key == "command_whitelists") {
        out.command_whitelists = toml_tool_lists(value, key);
      } else if (key == "signatures") {
        out.signatures = toml_tool_lists(value, key);
      } else if (key == "replace_command_whitelists") {
        out.replace_command_whitelists = toml_bool(value, key);
      } else if (key == "replace_signatures") {
        out.replace_signatures = toml_bool(value, key);
      }
    }
  } catch (const TomlValueError& e) {
    return make_err(e.message);
  }
  return out;
}

// Any error from status, not only a missing file, counts as absent, so such an entry is skipped
// without a warning.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

}  // namespace

// The file is read before its format is chosen, so a missing or unreadable file reports
// E_VCS_OVERRIDE_READ with the path even when its extension is unsupported.
Result<VcsOverrideConfig, std::string> VcsSettings::read_override_file(const fs::path& path) {
  const std::string shown = path.string();
  auto text = read_regular_utf8_file(path);
  if (!text) return make_err(fmt::format("E_VCS_OVERRIDE_READ:{}:{}", shown, text.error().message));

  std::string extension = path.extension().string();
  // "x.JSON" gives ".JSON" here; dropping the dot leaves "JSON", which the lowercasing below turns
  // into "json". A path without an extension gives an empty string and ends in the
  // unsupported-format error.
  if (!extension.empty()) extension.erase(0, 1);  // the dot
  // A non-UTF-8 extension is rejected with the same message as an unknown one.
  if (!unicode::is_valid_utf8(extension)) return make_err(std::string("Unsupported VCS config format"));
  extension = unicode::ascii_lowercase(extension);

  if (extension == "json") {
    auto parsed = json::parse<VcsOverrideConfig>(*text, read_json_config);
    if (!parsed) return make_err(parsed.error().to_string());
    return std::move(parsed).value();
  }
  if (extension == "toml") return read_toml_config(*text, shown);
  return make_err(std::string("Unsupported VCS config format"));
}

// Candidates are tried in order: missing files are skipped silently, an invalid one is warned
// about and the next tried, and the first valid one is applied and ends the layer. The closing
// warning appears only when at least one file existed and none could be used.
void VcsSettings::apply_first_valid_in_layer(std::string_view layer, std::span<const fs::path> candidates) {
  bool reported_invalid = false;
  for (const auto& path : candidates) {
    if (!path_exists(path)) continue;
    auto config = read_override_file(path);
    if (config) {
      apply_overrides(std::move(config).value());
      return;
    }
    warn(i18n::t3("vcs_invalid_layer_config", layer, path.string(), config.error()));
    reported_invalid = true;
  }
  if (reported_invalid) warn(i18n::t1("vcs_no_valid_layer_config", layer));
}

// Layers apply in a fixed order on top of defaults(): config/, then .vantrel/, then the file named
// by the environment variable, each through apply_overrides. If the working directory cannot be
// found, only the environment layer is tried.
VcsSettings VcsSettings::load() {
  VcsSettings settings = defaults();

  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (!ec) {
    const auto layer_files = [&](std::string_view dir) {
      // JSON is listed first, so when both files exist in a directory and the JSON one is valid,
      // the TOML one is never read.
      return std::array<fs::path, 2>{cwd / dir / "vcs_plugin.json", cwd / dir / "vcs_plugin.toml"};
    };
    settings.apply_first_valid_in_layer("repo", layer_files("config"));
    settings.apply_first_valid_in_layer("local", layer_files(".vantrel"));
  }

  const char* env = std::getenv(kEnvVariable.data());
  if (env == nullptr) return settings;
  const std::string_view value(env);
  // A value that is not UTF-8 or holds only blanks is treated as unset.
  if (!unicode::is_valid_utf8(value) || unicode::trim(value).empty()) return settings;
  // The value is a path as given: surrounding blanks are part of it.
  auto config = read_override_file(fs::path(std::string(value)));
  if (config) {
    settings.apply_overrides(std::move(config).value());
  } else {
    // The environment layer has a single candidate: a bad file is warned about and the settings
    // keep what the directory layers gave.
    warn(i18n::t1("vcs_invalid_env_config", config.error()));
  }
  return settings;
}

}  // namespace vantrel::plugins
