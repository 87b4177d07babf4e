#pragma once

// The "ansible" plugin, made for the console output of `ansible-playbook`. It keeps the first
// line, every task that failed or reports an error whole and as written (its header, what it
// printed before the failure, its result block and "...ignoring"), one "TASK [name]" line in the
// place of each other task that lists its hosts by result (ok, changed, skipping; a loop item as
// "web1[nginx]") with the messages the results carry, and one "RECAP:" line with the play recap,
// all in the order of the run. A YAML syntax error becomes one line with the problem and its
// location. No dictionary references are written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/common/infra_tool_frame.hpp"

namespace vantrel::plugins {

class AnsiblePlugin final : public InfraToolPlugin {
 public:
  static constexpr std::string_view kName = "ansible";
  static constexpr std::uint8_t kPriority = 91;
  static constexpr CategoryClaim kCategories[] = {{"ansible"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};

  AnsiblePlugin();

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
};

// The summary of a playbook run (escape-stripped), or the text itself.
std::string compact_ansible(std::string_view text);
// "ERROR! YAML syntax: <problem>" with " @file:line:column" when the text names a location.
std::string compact_ansible_syntax_error(std::string_view text);
// The detail kept for one host result: its "msg" field, or the whole result text of a failure
// or of a result that mentions an error; nothing otherwise.
std::optional<std::string> compact_ansible_detail(std::string_view result_word, std::string_view text);
// The item of a loop result ("(item=x) => {...}"), when the text names one.
std::optional<std::string> compact_ansible_loop_item(std::string_view text);
// The host labels of one result word: plain labels first, then one "host[a,b]" per host of
// loop items, joined by ",".
std::string compact_ansible_hosts(const std::vector<std::string>& labels);

}  // namespace vantrel::plugins
