// The runs of options that the compile commands of one build log share, each written once in
// the run's dictionary and referred to from every command that holds it.

#include <absl/container/flat_hash_map.h>

#include "core/dictionary_engine/types.hpp"
#include "plugins/gcc_log_plugin/types.hpp"

namespace vantrel::plugins::gcc_log {

namespace {

// A run must stand this often, and be this long, to be worth a reference.
constexpr std::size_t kMinRunUses = 2;
constexpr std::size_t kMinRunBytes = 16;

// The words of a line as [start, end) offsets; a word ends at a space or a tab.
std::vector<std::pair<std::size_t, std::size_t>> words_of(std::string_view line) {
  std::vector<std::pair<std::size_t, std::size_t>> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.emplace_back(start, i);
  }
  return words;
}

std::string pair_key(std::string_view a, std::string_view b) {
  std::string key(a);
  key.push_back('\0');
  key.append(b);
  return key;
}

}  // namespace

void CommandRuns::learn(std::span<const std::string_view> commands) {
  absl::flat_hash_map<std::string_view, std::size_t> word_uses;  // views of the commands
  absl::flat_hash_map<std::string, std::size_t> pair_uses;
  for (std::string_view line : commands) {
    const auto words = words_of(line);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::string_view w = line.substr(words[i].first, words[i].second - words[i].first);
      ++word_uses[w];
      // Only words one space apart can share a run: the run's text is then the line's own.
      if (i + 1 < words.size() && words[i + 1].first == words[i].second + 1 && line[words[i].second] == ' ') {
        ++pair_uses[pair_key(w, line.substr(words[i + 1].first, words[i + 1].second - words[i + 1].first))];
      }
    }
  }
  // Two neighbours are bound when each nearly always stands with the other: options that always
  // go together ("-Wall -Wextra", "-isystem /usr/include"), not a file name that differs.
  for (auto& [key, uses] : pair_uses) {
    const std::size_t cut = key.find('\0');
    const std::size_t a = word_uses[std::string_view(key).substr(0, cut)];
    const std::size_t b = word_uses[std::string_view(key).substr(cut + 1)];
    if (uses >= kMinRunUses && uses * 10 >= a * 9 && uses * 10 >= b * 9) bound_.insert(key);
  }
  if (bound_.empty()) return;
  for (std::string_view line : commands) {
    for_each_run(line, [&](std::size_t start, std::size_t end) { ++run_uses_[std::string(line.substr(start, end - start))]; });
  }
  absl::erase_if(run_uses_, [](const auto& run) {
    return run.second < kMinRunUses || run.first.size() < kMinRunBytes || !reference_pays(run.first, run.second);
  });
}

template <typename F>
void CommandRuns::for_each_run(std::string_view line, F&& f) const {
  const auto words = words_of(line);
  std::size_t i = 0;
  while (i < words.size()) {
    std::size_t j = i;
    while (j + 1 < words.size() && words[j + 1].first == words[j].second + 1 && line[words[j].second] == ' ' &&
           bound_.contains(pair_key(line.substr(words[j].first, words[j].second - words[j].first),
                                    line.substr(words[j + 1].first, words[j + 1].second - words[j + 1].first)))) {
      ++j;
    }
    if (j > i) f(words[i].first, words[j].second);
    i = j + 1;
  }
}

bool CommandRuns::append(std::string& out, std::string_view line, PathForms& forms) const {
  if (run_uses_.empty()) return false;
  std::size_t copied = 0;
  bool any = false;
  for_each_run(line, [&](std::size_t start, std::size_t end) {
    const auto run = run_uses_.find(absl::string_view(line.data() + start, end - start));
    if (run == run_uses_.end()) return;
    const std::string reference = forms.engine().add_macro(run->first);
    if (reference == run->first) return;
    append_paths_replaced(out, line.substr(copied, start - copied), forms);
    out.append(reference);
    copied = end;
    any = true;
  });
  if (!any) return false;
  append_paths_replaced(out, line.substr(copied), forms);
  return true;
}

}  // namespace vantrel::plugins::gcc_log
