#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text.hpp"
#include "plugins/common/infra_tools_common.hpp"
#include "plugins/terraform_plugin/terraform_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

// A resource header of the plan: "will be created", "must be replaced", "is tainted, so must be
// replaced".
const Regex& resource_action_re() {
  return VT_REGEX(R"re(^\s*#\s+([A-Za-z0-9_./\-\[\]"]+)\s+((?:is tainted, so )?(?:will|must) be\s+.+)$)re");
}
// "aws_instance.web: Destroying... [id=i-0abc]", a step of an apply.
const Regex& destroying_re() { return VT_REGEX(R"re(^([A-Za-z0-9_./\-\[\]"]+): Destroying\.\.\.)re"); }
const Regex& plan_counts_re() {
  return VT_REGEX(R"(Plan:\s+(\d+)\s+to add,\s+(\d+)\s+to change,\s+(\d+)\s+to destroy)");
}

std::string_view action_letter(std::string_view phrase) {
  if (unicode::contains_ascii_ci(phrase, "created")) return "A";
  if (unicode::contains_ascii_ci(phrase, "destroyed")) return "D";
  if (unicode::contains_ascii_ci(phrase, "updated") || unicode::contains_ascii_ci(phrase, "changed"))
    return "M";
  if (unicode::contains_ascii_ci(phrase, "replaced")) return "R";
  return "*";
}

// A diagnostic line without the box drawn around it in a terminal ("│ Error: ...").
std::string_view unboxed(std::string_view t) {
  constexpr std::string_view kBar = "\xE2\x94\x82";  // │
  if (t.starts_with(kBar)) t = unicode::trim(t.substr(kBar.size()));
  return t;
}

// Where a diagnostic points: "on main.tf line 12, in resource ..." and "with aws_instance.web,".
bool is_location_line(std::string_view t) {
  if (t.starts_with("with ") && t.ends_with(',')) return true;
  if (!t.starts_with("on ")) return false;
  const std::size_t at = t.find(" line ");
  return at != std::string_view::npos && at + 6 < t.size() && t[at + 6] >= '0' && t[at + 6] <= '9';
}

// The status line of output that has no plan content.
std::optional<std::string> status_line(std::string_view text) {
  if (unicode::contains_ascii_ci(text, "no changes.")) return "ST:[CLEAN]";
  if (unicode::contains_ascii_ci(text, "import successful")) return "IMPORT: successful";
  std::optional<std::string> found;
  if (unicode::contains_ascii_ci(text, "switched to workspace")) {
    for_each_line(text, [&](std::string_view line) {
      if (!unicode::trim_start(line).starts_with('*')) return false;
      found = "WS: " + std::string(unicode::trim(line));
      return true;
    });
    return found;
  }
  for_each_line(text, [&](std::string_view line) {
    if (line.size() < 11 || !line.starts_with("Terraform v")) return false;
    found = std::string(line);
    return true;
  });
  return found;
}

}  // namespace

TerraformPlugin::TerraformPlugin() : InfraToolPlugin(InfraTool::Terraform, compact_terraform) {}

std::string compact_terraform(std::string_view text, const DictionaryEngine& engine) {
  std::vector<std::string> out;
  infra_tools_common::push_anchor(out, text);

  std::vector<std::string> body;
  std::optional<std::string> plan;
  std::size_t computed = 0;
  // Inside an "Error:" diagnostic, up to the end of its box or the next diagnostic: its
  // location lines are kept.
  bool in_error = false;
  // An error's detail: the paragraph that follows its location and source excerpt, after a blank
  // line ("An input variable with the name \"replicas\" has not been declared."). It says what
  // is wrong where the summary line only names the kind of error.
  enum class Detail { None, AfterLocation, Awaited, Reading } detail = Detail::None;
  // The addresses named so far: a resource the plan names is not named again by its progress.
  std::set<std::string, std::less<>> named;
  // Whether a line of Terraform's own was read (a resource, a plan, a location, a status): error
  // lines alone are no Terraform output.
  bool recognised = false;
  const auto push_resource = [&](std::string_view letter, std::string_view address) {
    std::string line(letter);
    line += ' ';
    line += engine.is_bound() ? to_readable_path_token(*engine.manager(), address) : std::string(address);
    body.push_back(std::move(line));
  };
  for (const Line& l : Lines(text)) {
    const std::string_view t = unicode::trim(l.text);
    const std::string_view diagnostic = unboxed(t);
    if (diagnostic.starts_with("Error:")) {
      in_error = true;
      detail = Detail::None;
    } else if (diagnostic.starts_with("Warning:") || t == "\xE2\x95\xB5") {  // ╵ closes the box
      in_error = false;
      detail = Detail::None;
    } else if (in_error && is_location_line(diagnostic)) {
      body.emplace_back(diagnostic);
      recognised = true;
      detail = Detail::AfterLocation;
      continue;
    } else if (in_error && detail != Detail::None) {
      if (diagnostic.empty()) {
        detail = detail == Detail::Reading ? Detail::None : Detail::Awaited;
        continue;
      }
      if (detail == Detail::Awaited || detail == Detail::Reading) {
        body.emplace_back(diagnostic);
        detail = Detail::Reading;
        continue;
      }
    }
    if (t.starts_with('#') && (contains(t, "will be") || contains(t, "must be"))) {
      if (const auto caps = resource_action_re().captures(t)) {
        const std::string_view address = *caps->get(1);
        named.emplace(address);
        push_resource(action_letter(*caps->get(2)), address);
        recognised = true;
        continue;
      }
    }
    // An apply of a saved plan prints no plan: a resource it destroys shows only in its
    // progress lines.
    if (contains(t, ": Destroying...")) {
      if (const auto caps = destroying_re().captures(t)) {
        const std::string_view address = *caps->get(1);
        if (named.emplace(address).second) push_resource("D", address);
        recognised = true;
        continue;
      }
    }
    if (contains(t, "(known after apply)")) {
      ++computed;
      recognised = true;
      continue;
    }
    if (contains(t, "Plan:")) {
      if (const auto caps = plan_counts_re().captures(t)) {
        plan = "PLAN: +" + std::string(*caps->get(1)) + " ~" + std::string(*caps->get(2)) + " -" +
               std::string(*caps->get(3));
        recognised = true;
        continue;
      }
    }
    // An apply's totals are its outcome, as the plan's are the plan's.
    if (t.starts_with("Apply complete! Resources:") || t.starts_with("Destroy complete! Resources:")) {
      body.emplace_back(t);
      recognised = true;
      continue;
    }
    if (infra_tools_common::is_error_line(t)) body.emplace_back(t);
  }

  if (plan) out.push_back(std::move(*plan));
  for (std::string& line : body) out.push_back(std::move(line));
  if (computed > 0) out.push_back("computed: " + std::to_string(computed) + " attrs");

  if (out.size() <= 1) {
    if (auto status = status_line(text)) {
      out.push_back(std::move(*status));
      recognised = true;
    }
  }
  // A block of another tool handed over by a transcript or left to the sticky plugin (a jest
  // run) keeps its lines: its error lines alone would lose the test names and values around them.
  if (!recognised) return std::string(text);
  return infra_tools_common::fallback_if_anchor_only(std::move(out), text);
}

}  // namespace vantrel::plugins
