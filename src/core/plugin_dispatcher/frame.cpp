#include "core/plugin_dispatcher/frame.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>

#include "core/dictionary/dictionary.hpp"
#include "core/failure_lines/failure_lines.hpp"
#include "core/utils/lines.hpp"
#include "core/token_cost/token_count.hpp"
#include "utils/unicode.hpp"

namespace vantrel {

namespace {

// How far past the last placed output line a reformatted neighbour of a lost line is looked for.
constexpr std::size_t kNearbyLines = 64;

// The output as the restore's join sees it: reference tokens as their values.
struct Joined {
  std::string_view text;
  std::vector<std::size_t> starts;  // by token: where it starts in `text`
  std::string storage;              // the text, unless it is one token's own
};

Joined join(const std::vector<Token>& tokens, const DictionaryEngine& engine) {
  Joined j;
  if (tokens.size() == 1 && !tokens.front().is_dict_ref() && tokens.front().repeat == 1) {
    j.text = tokens.front().text.view();
    j.starts = {0, j.text.size()};
    return j;
  }
  j.starts.reserve(tokens.size() + 1);
  for (const Token& t : tokens) {
    j.starts.push_back(j.storage.size());
    const std::string* value = nullptr;
    if (t.is_dict_ref() && engine.is_bound()) value = engine.manager()->find(t.text.view());
    const std::string_view piece = value ? std::string_view(*value) : t.text.view();
    for (std::uint32_t k = 0; k < t.repeat; ++k) j.storage.append(piece);
  }
  j.starts.push_back(j.storage.size());
  j.text = j.storage;
  return j;
}

// The values of the references that the lines of one output name, each looked up once: the
// lines near a failure line are read for each, and a log's lines name the same few paths over
// and over. The runs are views into that output, which outlives the table.
class ReferenceValues {
 public:
  explicit ReferenceValues(const DictionaryEngine& engine) : engine_(engine) {}
  const std::string* of(std::string_view run) {
    auto [it, fresh] = values_.try_emplace(run, nullptr);
    if (fresh) it->second = engine_.manager()->find(run);
    return it->second;
  }

 private:
  const DictionaryEngine& engine_;
  // The manager's own values: an entry is never moved nor changed once made.
  absl::flat_hash_map<std::string_view, const std::string*> values_;
};

// The line with the references it holds replaced by their values; the line itself when it
// holds none or no dictionary is bound. `values`, where given, holds the values looked up.
// `unread`, where given, is set where a reference of the line was found in no entry.
std::string_view resolved(std::string_view line, const DictionaryEngine& engine, std::string& buffer,
                          ReferenceValues* values = nullptr, bool* unread = nullptr) {
  if (!engine.is_bound() || std::memchr(line.data(), '$', line.size()) == nullptr) return line;
  buffer.clear();
  // A value is longer than its reference: room for the line and half again spares the buffer
  // its growth by doublings from nothing (each a copy of all so far), read line after line.
  buffer.reserve(line.size() + line.size() / 2);
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t dollar = line.find('$', pos);
    if (dollar == std::string_view::npos) break;
    const std::size_t end = reference_run_end(line, dollar);
    buffer.append(line.substr(pos, dollar - pos));
    const std::string_view run = line.substr(dollar, end - dollar);
    if (run.size() > 1 && values != nullptr) {
      const std::string* value = values->of(run);
      buffer.append(value != nullptr ? std::string_view(*value) : run);
      if (value == nullptr && unread != nullptr) *unread = true;
    } else if (const std::string* value = run.size() > 1 ? engine.manager()->find(run) : nullptr) {
      buffer.append(*value);
    } else {
      buffer.append(run);
    }
    pos = std::max(end, dollar + 1);
  }
  buffer.append(line.substr(std::min(pos, line.size())));
  return buffer;
}

// The lines that the plugin's own restore gives back from a text, references resolved.
class RestoredLines {
 public:
  RestoredLines(const Plugin& plugin, std::string_view text, const DictionaryEngine& engine) {
    try {
      text_ = plugin.decompress(std::string(text), Dictionary{});
    } catch (...) {
      return;  // a restore that fails gives nothing back
    }
    std::string buffer;
    for (const Line& l : Lines(text_)) {
      const std::string_view r = resolved(l.text, engine, buffer);
      if (r.data() == buffer.data()) {
        lines_.insert(copies_.emplace_back(std::move(buffer)));
        buffer = std::string();
      } else {
        lines_.insert(r);
      }
    }
  }
  bool contains(std::string_view line) const { return lines_.contains(line); }

 private:
  std::string text_;
  std::deque<std::string> copies_;
  absl::flat_hash_set<std::string_view> lines_;
};

// Whether an output line (its references read) keeps a failure line: it holds nearly all the
// line's words, or the line's message as written and the words that make it a failure line,
// its head (the plugin's line_head, looked up once per line: `head` holds it then) aside.
bool keeps_failure_line(std::string_view out, std::string_view line, NearlyAllWords& words, const Plugin& plugin,
                        std::optional<std::size_t>& head) {
  if (words.held_by(out)) return true;
  if (!head) head = plugin.line_head(line);
  return holds_message(out, line, *head);
}

// An output line with its references read, and whether one of them was found in no entry.
struct ReadLine {
  std::string text;
  bool unread = false;
};

// The lines of the last output whose references were read, by where they start, and the
// dictionary they were read in. The path plugin's form is held to the build-log plugin's failure
// lines, and then, the same output, to those of the slice: the second reads the lines the first
// did. A value found never changes, but a reference found in no entry may be made meanwhile (by
// another slice's thread): a line that holds one is not kept. Kept for small outputs only.
struct ReadLinesMemo {
  bool valid = false;
  std::uint64_t dictionary = 0;
  std::string text;
  absl::flat_hash_map<std::size_t, ReadLine> lines;
};
constexpr std::size_t kReadLinesMemoUpTo = 16384;

// The reader's tokens of the failure lines that do not stand in `text` in order, as they are or
// reformatted in an output line near the one after the previous line's (0: all stand there, the
// common case, and no table is built for it).
std::uint64_t cost_of_missing(const Plugin& plugin, const std::vector<std::string_view>& failures,
                              std::string_view text, const DictionaryEngine& engine) {
  std::uint64_t missing = 0;
  std::size_t pos = 0;  // where the output after the previous failure line starts
  // The output lines whose references were read, by where they start: the windows of
  // neighbouring failure lines overlap, and a line's values are looked up once.
  thread_local ReadLinesMemo memo;
  const bool bound = engine.is_bound();
  const std::uint64_t dictionary = bound ? engine.manager()->instance_id() : 0;
  absl::flat_hash_map<std::size_t, ReadLine> readable;
  if (bound && memo.valid && memo.dictionary == dictionary && memo.text == text) readable = std::move(memo.lines);
  std::optional<ReferenceValues> values;
  const auto read_line = [&](std::size_t start, std::string_view out) -> std::string_view {
    if (!bound || std::memchr(out.data(), '$', out.size()) == nullptr) return out;
    auto [it, fresh] = readable.try_emplace(start);
    if (fresh) {
      if (!values) values.emplace(engine);
      std::string buffer;
      bool unread = false;
      const std::string_view r = resolved(out, engine, buffer, &*values, &unread);
      it->second.text = r.data() == buffer.data() ? std::move(buffer) : std::string(r);
      it->second.unread = unread;
    }
    return it->second.text;
  };
  const auto keep_read_lines = [&] {
    if (!bound || text.size() > kReadLinesMemoUpTo) {
      if (memo.valid) memo = ReadLinesMemo{};
      return;
    }
    memo.valid = true;
    memo.dictionary = dictionary;
    memo.text.assign(text);
    absl::erase_if(readable, [](const auto& line) { return line.second.unread; });
    memo.lines = std::move(readable);
  };
  // Whether one of the `window` output lines from the one that holds `pos` on satisfies `holds`
  // (given the line with its references read, and as written); `pos` goes past the first that
  // does.
  const auto near = [&](std::size_t window, auto&& holds) {
    std::size_t start = pos;
    while (start > 0 && text[start - 1] != '\n') --start;
    for (std::size_t n = 0; n < window && start < text.size(); ++n) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      const std::string_view out = text.substr(start, end - start);
      // Read before the next line is: the table may move its strings.
      if (holds(read_line(start, out), out)) {
        pos = end;
        return true;
      }
      start = end + 1;
    }
    return false;
  };
  for (std::string_view line : failures) {
    // A record that leaves the line's head out stands where the line was: its message is looked
    // for first, in the lines near, so that the search of the whole rest of the output for the
    // line as it came is not made for every line of a log the plugin wrote as records.
    if (const std::size_t head = plugin.line_head(line);
        head > 0 && near(kNearbyLines, [&](std::string_view out, std::string_view) {
          return holds_message(out, line, head);
        })) {
      continue;
    }
    if (const std::size_t at = text.find(line, pos); at != std::string_view::npos) {
      pos = at + line.size();
      continue;
    }
    // The output lines from the one that holds `pos` on: first one that holds the line once
    // its references are read (a path plugin's), then one that holds nearly all its words.
    // A line the path plugin rewrote is where it was: the first search looks at a few lines.
    if (near(4, [&](std::string_view out, std::string_view written) {
          return std::memchr(written.data(), '$', written.size()) != nullptr && out.find(line) != std::string_view::npos;
        })) {
      continue;
    }
    const std::vector<std::string> words = line_words(line);
    NearlyAllWords nearly_all(words);
    if (words.empty() ||
        near(kNearbyLines, [&](std::string_view out, std::string_view) { return nearly_all.held_by(out); })) {
      continue;
    }
    missing += model_token_count(line) + 1;
  }
  keep_read_lines();
  return missing;
}

struct Insertion {
  std::size_t offset;  // in the joined output, at a line start or its end
  std::string_view line;
};

// The tokens with the insertions in place; a text token that an insertion falls inside is cut
// there (its pieces copied to the arena, so they outlive the old token).
std::vector<Token> with_insertions(std::vector<Token>& tokens, const Joined& joined,
                                   const std::vector<Insertion>& inserts, Arena& arena) {
  std::vector<Token> out;
  out.reserve(tokens.size() + 2 * inserts.size());
  std::size_t next = 0;
  auto emit_block = [&](std::size_t offset) {
    // A block at the very end of an output without a last line end opens its own line and
    // leaves the closing line end to whoever closes the slice.
    const bool open_line = offset > 0 && joined.text[offset - 1] != '\n';
    std::string block;
    while (next < inserts.size() && inserts[next].offset == offset) {
      if (open_line) block.push_back('\n');
      block.append(inserts[next].line);
      if (!open_line) block.push_back('\n');
      ++next;
    }
    out.push_back(Token::make_text(CowStr::borrowed(arena_copy(arena, block))));
  };
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const std::size_t start = joined.starts[k];
    const std::size_t end = joined.starts[k + 1];
    Token& t = tokens[k];
    if (next < inserts.size() && inserts[next].offset == start) emit_block(start);
    if (!t.is_text() || next >= inserts.size() || inserts[next].offset >= end) {
      out.push_back(std::move(t));
      continue;
    }
    const std::string_view text = t.text.view();
    std::size_t from = 0;
    while (next < inserts.size() && inserts[next].offset < end) {
      const std::size_t cut = inserts[next].offset - start;
      out.push_back(Token::make_text(CowStr::borrowed(arena_copy(arena, text.substr(from, cut - from)))));
      emit_block(inserts[next].offset);
      from = cut;
    }
    out.push_back(Token::make_text(CowStr::borrowed(arena_copy(arena, text.substr(from)))));
  }
  while (next < inserts.size()) emit_block(inserts[next].offset);
  return out;
}

}  // namespace

FailureLinesOutcome keep_failure_lines(const Plugin& plugin, std::string_view slice, std::vector<Token>& tokens,
                                       const DictionaryEngine& engine, Arena& arena,
                                       absl::FunctionRef<std::uint64_t()> allowance_of) {
  const std::vector<std::string_view> failures = failure_lines_asked_again(slice);
  if (failures.empty()) return FailureLinesOutcome::Kept;
  Joined joined = join(tokens, engine);
  const std::uint64_t missing = cost_of_missing(plugin, failures, joined.text, engine);
  if (missing == 0) return FailureLinesOutcome::Kept;
  const std::uint64_t allowance = allowance_of();
  // A summary that drops more failure lines than it saves gives way to the slice at once.
  if (missing > allowance) return FailureLinesOutcome::UseSlice;
  // The tokens are rebuilt below; the text must not be theirs any more.
  if (joined.storage.empty() && !joined.text.empty()) {
    joined.storage = joined.text;
    joined.text = joined.storage;
  }

  // A line is missing or far from its place: every line of the slice is placed.
  // `text` is what the output is searched for, without a "\r" of its line end (the output's lines
  // are read the same way); `written` is the line as it is put back, that "\r" kept: a "\r"
  // before its "\n", or one that closes the slice (CRLF text whose last "\n" the road keeps
  // apart).
  struct SliceLine {
    std::string_view text;
    std::string_view written;
    bool failure;
  };
  std::vector<SliceLine> lines;
  FailureLineCursor failure_at(failures);
  for (const Line& l : Lines(slice)) {
    std::string_view text = l.text;
    if (l.end.empty() && text.ends_with('\r')) text.remove_suffix(1);
    const bool cr_end = l.end.starts_with('\r') || text.size() < l.text.size();
    const std::string_view written(l.text.data(), text.size() + (cr_end ? 1 : 0));
    lines.push_back({text, written, failure_at.reports_failure(l)});
  }
  std::vector<std::string_view> out_lines;
  std::vector<std::size_t> out_starts;
  absl::flat_hash_map<std::string_view, std::vector<std::size_t>> exact;
  for (const Line& l : Lines(joined.text)) {
    exact[l.text].push_back(out_lines.size());
    out_lines.push_back(l.text);
    out_starts.push_back(l.offset);
  }
  const std::size_t m = out_lines.size();
  // Output lines that are lines of the slice as they came hold no other line reformatted: the
  // search by words passes them by (a summary's few lines of its own are what it reads).
  std::vector<bool> copied(m, false);
  for (const SliceLine& line : lines) {
    if (auto it = exact.find(line.text); it != exact.end()) {
      for (std::size_t i : it->second) copied[i] = true;
    }
  }
  // The output lines with their references read, made as the search first needs each.
  std::vector<std::optional<std::string>> readable(m);
  std::optional<ReferenceValues> values;
  auto read_line = [&](std::size_t i) -> std::string_view {
    if (!readable[i]) {
      if (!values && engine.is_bound()) values.emplace(engine);
      std::string buffer;
      const std::string_view r = resolved(out_lines[i], engine, buffer, values ? &*values : nullptr);
      readable[i] = r.data() == buffer.data() ? std::move(buffer) : std::string(r);
    }
    return *readable[i];
  };
  std::optional<RestoredLines> restored;

  // `cursor`: the output line after the last slice line found kept as it is, in slice order.
  std::optional<std::size_t> cursor;
  std::vector<std::string_view> pending;  // lost lines before the first such line
  std::vector<std::pair<std::size_t, std::string_view>> lost;  // (output line index, line)
  auto anchor_at = [&](std::size_t index) {
    for (std::string_view p : pending) lost.emplace_back(index, p);
    pending.clear();
    cursor = index + 1;
  };
  auto exact_from = [&](std::string_view line, std::size_t from) -> std::optional<std::size_t> {
    auto it = exact.find(line);
    if (it == exact.end()) return std::nullopt;
    for (std::size_t i : it->second) {
      if (i >= from) return i;
    }
    return std::nullopt;
  };

  // The output line at or after `from` (within a window: a line reformatted in place is near)
  // that holds nearly all the words of `line`.
  auto near_by_words = [&](std::string_view line, std::size_t from) -> std::optional<std::size_t> {
    const std::vector<std::string> words = line_words(line);
    if (words.empty()) return std::nullopt;
    NearlyAllWords nearly_all(words);
    for (std::size_t i = from; i < std::min(m, from + kNearbyLines); ++i) {
      if (!copied[i] && nearly_all.held_by(read_line(i))) return i;
    }
    return std::nullopt;
  };

  // The last line before this one that holds something, and whether its output line is known.
  std::string_view previous;
  bool previous_placed = false;
  bool after_lost = false;  // the line before this one (or a blank run) was lost
  for (const SliceLine& line : lines) {
    if (unicode::trim(line.text).empty()) continue;
    const std::size_t from = cursor.value_or(0);
    const std::string_view text = line.text;
    if (!line.failure) {
      // Where lost lines wait for a place, the next line that the output reformatted is found
      // by its words.
      auto i = exact_from(text, from);
      if (!i && (after_lost || !pending.empty())) i = near_by_words(text, from);
      if (i) anchor_at(*i);
      previous = text;
      previous_placed = i.has_value();
      after_lost = false;
      continue;
    }
    if (auto i = exact_from(text, from)) {
      anchor_at(*i);
      previous = text;
      previous_placed = true;
      after_lost = false;
      continue;
    }
    previous_placed = false;
    if (exact.contains(text)) {  // kept, earlier in the output
      previous = text;
      after_lost = false;
      continue;
    }
    const std::vector<std::string> words = line_words(text);
    if (words.empty()) continue;
    NearlyAllWords nearly_all(words);
    std::optional<std::size_t> found;
    std::optional<std::size_t> head;
    for (std::size_t i = from; i < m && !found; ++i) {
      if (!copied[i] && keeps_failure_line(read_line(i), text, nearly_all, plugin, head)) found = i;
    }
    for (std::size_t i = 0; i < from && !found; ++i) {
      if (!copied[i] && keeps_failure_line(read_line(i), text, nearly_all, plugin, head)) found = i;
    }
    if (!found) {
      if (!restored) restored.emplace(plugin, joined.text, engine);
      if (restored->contains(text)) found = m;  // given back by the restore: kept, no place
    }
    if (found) {
      if (*found >= from && *found < m) {
        anchor_at(*found);
        previous_placed = true;
      }
      previous = text;
      after_lost = false;
      continue;
    }
    // Lost: its place is right after the output line of the line before it.
    if (!previous.empty() && !previous_placed) {
      if (auto i = near_by_words(previous, from)) anchor_at(*i);
      previous_placed = true;  // found or not, it is not looked for again
    }
    if (cursor) {
      lost.emplace_back(*cursor, line.written);
    } else {
      pending.push_back(line.written);
    }
    after_lost = true;
  }
  for (std::string_view p : pending) lost.emplace_back(m, p);
  if (lost.empty()) return FailureLinesOutcome::Kept;
  std::uint64_t cost = 0;
  for (const auto& [index, line] : lost) cost += model_token_count(line) + 1;
  if (cost > allowance) return FailureLinesOutcome::UseSlice;

  std::vector<Insertion> inserts;
  inserts.reserve(lost.size());
  for (const auto& [index, line] : lost) {
    inserts.push_back({index < m ? out_starts[index] : joined.text.size(), line});
  }
  std::vector<Token> patched = with_insertions(tokens, joined, inserts, arena);

  // A kept line is plain text; the plugin's restore must give it back as it stands.
  const Joined after = join(patched, engine);
  const RestoredLines back(plugin, after.text, engine);
  for (const Insertion& i : inserts) {
    std::string_view line = i.line;
    if (line.ends_with('\r')) line.remove_suffix(1);  // read as its line end
    if (!back.contains(line)) return FailureLinesOutcome::UseSlice;
  }
  tokens = std::move(patched);
  return FailureLinesOutcome::LinesAdded;
}

std::uint64_t model_token_count(const std::vector<Token>& tokens) noexcept {
  std::uint64_t n = 0;
  for (const Token& t : tokens) n += model_token_count(t.text.view()) * t.repeat;
  return n;
}

bool output_is_slice(const std::vector<Token>& tokens, std::string_view slice) noexcept {
  if (tokens.size() != 1 || !tokens.front().is_text()) return false;
  const std::string_view out = tokens.front().text.view();
  // A plugin that keeps the slice as written mostly hands back the slice's own bytes: the same
  // view needs no comparison.
  if (out.data() == slice.data() && out.size() == slice.size()) return true;
  return out == slice;
}

bool restores_slice(const Plugin& plugin, const std::vector<Token>& tokens, std::string_view slice,
                    const DictionaryEngine& engine) {
  const Joined joined = join(tokens, engine);
  std::string buffer;
  std::string text(resolved(joined.text, engine, buffer));
  try {
    return plugin.decompress(std::move(text), Dictionary{}) == slice;
  } catch (...) {
    return false;
  }
}

bool output_gives_way(const std::vector<Token>& tokens, std::string_view slice) noexcept {
  if (output_is_slice(tokens, slice)) return true;
  std::size_t size = 0;
  for (const Token& t : tokens) {
    if (!t.is_text()) return false;
    size += t.text.view().size() * t.repeat;
  }
  if (size != slice.size()) return false;
  std::size_t at = 0;
  for (const Token& t : tokens) {
    const std::string_view piece = t.text.view();
    for (std::uint32_t k = 0; k < t.repeat; ++k) {
      if (slice.substr(at, piece.size()) != piece) return false;
      at += piece.size();
    }
  }
  return true;
}

}  // namespace vantrel
