// Reading of route files: one capability per file, with the shared strict reader.

#include <fmt/format.h>

#include <array>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/plugin_config_loader/plugin_config_loader.hpp"
#include "core/strict_json/reader.hpp"

namespace vantrel {
namespace {

using json::Field;
using json::Reader;

std::vector<std::string> read_string_list(Reader& r) {
  std::vector<std::string> out;
  // The element index that read_array passes is not needed here; elements are appended in array
  // order.
  r.read_array([&](std::size_t) { out.push_back(r.read_string()); });
  return out;
}

// Maps keep the last value of a repeated key, unlike records.
template <typename V, typename ReadValue>
std::unordered_map<std::string, V> read_map(Reader& r, ReadValue&& read_value) {
  std::unordered_map<std::string, V> out;
  r.read_object([&](std::string_view key) { out.insert_or_assign(std::string(key), read_value(r)); });
  return out;
}

// A record as an object, or as an array of its field values in declaration order. Unlike the
// shared reader's array form, trailing optional fields may be left out here: route files are
// written by hand, and a short array that reaches every required field is a complete record.
void read_record(Reader& r, std::string_view struct_name, std::span<const Field> fields) {
  // Every form other than an array, including an object, goes to the shared read_struct, which
  // reads the object form and reports what it rejects.
  if (r.peek() != Reader::Type::Array) {
    json::read_struct(r, struct_name, fields);
    return;
  }
  std::size_t count = 0;
  r.read_array([&](std::size_t i) {
    // An array longer than the field list is refused before any further element is read; `count`
    // ends one past the last index read.
    if (i >= fields.size()) r.fail("trailing characters");
    fields[i].read(r);
    count = i + 1;
  });
  // After a short array, each missing field that is required is reported. For example, [] as a
  // RunRouteArgPrefix gives "invalid length 0, expected struct RunRouteArgPrefix with 2 elements",
  // while ["git"] is complete because "args" is optional.
  for (std::size_t i = count; i < fields.size(); ++i) {
    if (fields[i].required) {
      r.fail(fmt::format("invalid length {}, expected {} with {} element{}", count, struct_name,
                         fields.size(), fields.size() == 1 ? "" : "s"));
    }
  }
}

RunRouteArgPrefix read_arg_prefix(Reader& r) {
  RunRouteArgPrefix out;
  // The order of these entries is also the positional order of the array form, so reordering them
  // changes what each array position means.
  const std::array<Field, 2> fields{{
      {"command", true, [&](Reader& rr) { out.command = rr.read_string(); }},
      {"args", false, [&](Reader& rr) { out.args = read_string_list(rr); }},
  }};
  read_record(r, "struct RunRouteArgPrefix", fields);
  return out;
}

RunParseHints read_parse_hints(Reader& r) {
  RunParseHints out;
  const std::array<Field, 2> fields{{
      {"options_with_value", false, [&](Reader& rr) { out.options_with_value = read_string_list(rr); }},
      {"inline_value_prefixes", false, [&](Reader& rr) { out.inline_value_prefixes = read_string_list(rr); }},
  }};
  read_record(r, "struct RunParseHints", fields);
  return out;
}

RunRouteConfig read_route_config(Reader& r) {
  RunRouteConfig out;
  const std::array<Field, 4> fields{{
      {"command_keywords", false, [&](Reader& rr) { out.command_keywords = read_string_list(rr); }},
      {"command_regex", false,
       [&](Reader& rr) { out.command_regex = rr.read_optional([&] { return rr.read_string(); }); }},
      {"command_arg_prefixes", false,
       [&](Reader& rr) {
         // Clearing first means the field holds exactly the entries of the array just read.
         out.command_arg_prefixes.clear();
         rr.read_array([&](std::size_t) { out.command_arg_prefixes.push_back(read_arg_prefix(rr)); });
       }},
      {"route_group", false, [&](Reader& rr) { out.route_group = rr.read_string(); }},
  }};
  read_record(r, "struct RunRouteConfig", fields);
  return out;
}

RunRouteCapability read_capability(Reader& r) {
  RunRouteCapability out;
  // "name" (position 0) and "route" (position 3) are required, so the array form needs at least
  // four elements, such as ["git", true, 20, {...}]; the later fields keep their defaults.
  const std::array<Field, 10> fields{{
      {"name", true, [&](Reader& rr) { out.name = rr.read_string(); }},
      {"enabled", false, [&](Reader& rr) { out.enabled = rr.read_bool(); }},
      {"priority", false, [&](Reader& rr) { out.priority = rr.read_u32(); }},
      {"route", true, [&](Reader& rr) { out.route = read_route_config(rr); }},
      {"skills", false, [&](Reader& rr) { out.skills = read_string_list(rr); }},
      {"workspace_commands", false,
       [&](Reader& rr) {
         out.workspace_commands = read_map<std::vector<std::string>>(rr, read_string_list);
       }},
      {"run_parse_hints", false,
       [&](Reader& rr) { out.run_parse_hints = read_map<RunParseHints>(rr, read_parse_hints); }},
      {"run_tool_aliases", false,
       [&](Reader& rr) {
         out.run_tool_aliases = read_map<std::string>(rr, [](Reader& x) { return x.read_string(); });
       }},
      {"run_intents", false,
       [&](Reader& rr) {
         // run_intents is an object of objects whose innermost values are strings; both levels are
         // read with read_map.
         out.run_intents = read_map<std::unordered_map<std::string, std::string>>(rr, [](Reader& x) {
           return read_map<std::string>(x, [](Reader& y) { return y.read_string(); });
         });
       }},
      {"is_fallback", false, [&](Reader& rr) { out.is_fallback = rr.read_bool(); }},
  }};
  read_record(r, "struct RunRouteCapability", fields);
  return out;
}

}  // namespace

Result<RunRouteCapability, json::ReadError> parse_run_route_capability(std::string_view text) {
  // json::parse runs read_capability over the whole text, and any failure comes back as a
  // ReadError instead of a capability.
  return json::parse<RunRouteCapability>(text, read_capability);
}

}  // namespace vantrel
