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

// The words of a line; a word ends at a space or a tab.
void words_of(std::string_view line, std::vector<std::string_view>& words) {
  words.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
}

// Whether a single space alone parts two neighbouring words: only then is the run's text the
// line's own.
bool one_space_apart(std::string_view a, std::string_view b) noexcept {
  return b.data() == a.data() + a.size() + 1 && a.data()[a.size()] == ' ';
}

}  // namespace

void CommandRuns::learn(std::span<const std::string_view> commands) {
  if (commands.size() < kMinRunUses) return;
  absl::flat_hash_map<std::string_view, std::size_t> word_uses;  // views of the commands
  absl::flat_hash_map<WordPair, std::size_t> pair_uses;
  std::vector<std::string_view> words;
  for (std::string_view line : commands) {
    words_of(line, words);
    for (std::size_t i = 0; i < words.size(); ++i) {
      ++word_uses[words[i]];
      if (i + 1 < words.size() && one_space_apart(words[i], words[i + 1])) ++pair_uses[{words[i], words[i + 1]}];
    }
  }
  // Two neighbours are bound when each nearly always stands with the other: options that always
  // go together ("-Wall -Wextra", "-isystem /usr/include"), not a file name that differs.
  for (const auto& [pair, uses] : pair_uses) {
    const std::size_t a = word_uses[pair.first];
    const std::size_t b = word_uses[pair.second];
    if (uses >= kMinRunUses && uses * 10 >= a * 9 && uses * 10 >= b * 9) bound_.insert(pair);
  }
  if (bound_.empty()) return;
  absl::flat_hash_map<std::string_view, std::size_t> run_uses;
  runs_of_.resize(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    for_each_run(commands[i], words, [&](std::string_view run) {
      ++run_uses[run];
      runs_of_[i].push_back(run);
    });
  }
  // Only the runs that pay for their entries stay.
  for (std::vector<std::string_view>& runs : runs_of_) {
    std::erase_if(runs, [&](std::string_view run) {
      const std::size_t n = run_uses[run];
      return n < kMinRunUses || run.size() < kMinRunBytes || !reference_pays(run, n);
    });
  }
}

template <typename F>
void CommandRuns::for_each_run(std::string_view line, std::vector<std::string_view>& words, F&& f) const {
  words_of(line, words);
  std::size_t i = 0;
  while (i < words.size()) {
    std::size_t j = i;
    while (j + 1 < words.size() && one_space_apart(words[j], words[j + 1]) &&
           bound_.contains(WordPair{words[j], words[j + 1]})) {
      ++j;
    }
    if (j > i) f(std::string_view(words[i].data(), static_cast<std::size_t>(words[j].end() - words[i].begin())));
    i = j + 1;
  }
}

bool CommandRuns::append(std::string& out, std::size_t command, std::string_view line, PathForms& forms) const {
  if (command >= runs_of_.size() || runs_of_[command].empty()) return false;
  std::size_t copied = 0;
  bool any = false;
  for (std::string_view run : runs_of_[command]) {
    const std::string reference = forms.engine().add_macro(run);
    if (reference == run) continue;
    const std::size_t start = static_cast<std::size_t>(run.data() - line.data());
    append_paths_replaced(out, line.substr(copied, start - copied), forms);
    out.append(reference);
    copied = start + run.size();
    any = true;
  }
  if (!any) return false;
  append_paths_replaced(out, line.substr(copied), forms);
  return true;
}

}  // namespace vantrel::plugins::gcc_log
