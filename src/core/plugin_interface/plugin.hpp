#pragma once

// The interface every format plugin implements, and the result it returns.
//
// The contract a plugin keeps (the README's "Writing a plugin" says the same in short):
// - No per-call state. One plugin object serves every worker thread of a call at once; all that
//   changes arrives in the CompressContext (dictionary engine, duplicate table, arena, timestamp
//   converter, compact mode), never through a per-thread setting. What `detect` learned of a
//   slice reaches `compress` only as the Detection's note, which the dispatcher hands back in
//   the context: never through a per-thread memo.
//   `name()` returns a view that stays valid for the object's life: the dispatcher indexes by it.
// - Patterns and keyword automata are built once per process (`VT_REGEX`, function-local
//   statics), never per call, per slice or per line. `detect` runs on every slice for every
//   plugin: a byte test first (memchr/find, Aho-Corasick), a regular expression only after it.
// - A Text token may borrow only memory that outlives the run: the slice's own text, or the
//   arena (`arena_copy` for text the plugin builds). Anything else goes into an owned token.
// - Lines follow the one line rule of core/utils/lines.hpp (`Lines`, `for_each_line`,
//   `LineRule`): "\n" ends a line, a "\r" before it belongs to the line end, a last line without
//   "\n" counts. What a plugin restores comes back with its line ends ("\r\n", a missing final
//   "\n") as they were.
// - Order among plugins: a claim counts when its confidence is above 0.1, and the candidates
//   are asked in order of confidence, highest first. `priority()` breaks ties of equal
//   confidence: the smaller value goes first and takes the slice when its form stands (a hint
//   of the content analyzer reorders equal claims only); at equal confidence and priority the
//   earlier row of the registry (registry/registry.hpp, kRegistryOrder) goes first. The same
//   rule picks the plugin a whole document goes to. The restore calls `decompress` in
//   ascending priority, equal priorities in registry order. (PluginDispatcher.CandidateOrder.)
// - An empty slice gives empty output: `detect` and `compress` take a slice of no bytes (a
//   follow-up gets one where a plugin's output holds an empty text token), and `compress`
//   returns no token or tokens whose text is empty. (EmptySlices.EveryPluginTakesAnEmptyArenaSlice
//   holds every registered plugin to it.)
// - `compress` may leave `CompressResult::plugin` empty; the dispatcher fills in `name()`, and
//   sets `CompressResult::parse` (the parse tier and its reason) itself.
//   An exception counts as a failure of the plugin, and after more than two failures the
//   dispatcher asks it no more for the rest of the call; the slice goes to the next candidate or
//   passes as plain text.
// - `decompress` receives the whole joined text of the document: other plugins' output and text
//   no plugin touched included. It restores only its own records; every other byte comes back as
//   it was, and a text without its records is returned as it came in (moved back, no copy).
//   The RestoreContext names the dictionary and the allowance of the whole restore, which every
//   expansion draws on (plugins::RecordResolver and the shared helpers take the context or its
//   allowance): nothing reaches a plugin through a per-thread variable. The allowance also
//   carries what the restore learns of the text between the passes (the list of its "$", a text
//   left with no reference to resolve) for as long as the text is the same: a plugin that
//   rewrites builds a new text; one that changes the text in its own buffer calls
//   RestoreAllowance::note_changed_in_place (core/rehydration_pipeline/restore_allowance.hpp).
// - What the core knows of a plugin beyond its name it learns from the plugin's `kFacts` (a
//   PluginFacts, below; a plugin without one has none), which the registry reads at build time:
//   the tags its records are found by (a run whose input holds one of them asks the plugin
//   nothing, and the restore of its document passes the plugin over, so that the user's
//   look-alike lines come back as written), the classifier's categories it is a candidate for,
//   and its role, if any, in the dispatcher, the analyser or the route table.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <memory_resource>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/document.hpp"
#include "core/plugin_interface/secret_guard.hpp"
#include "core/dictionary/dictionary.hpp"
#include "core/text_slicer/slice.hpp"

namespace vantrel {

class DictionaryEngine;
class DedupEngine;
class RestoreAllowance;
class TimestampConverter;

// Scratch memory of one run (one per chunk on the parallel road). Text placed here may be
// borrowed by Text tokens until the run ends; the pipeline makes every token own its text
// (Token::into_owned) before the arena is released.
using Arena = std::pmr::monotonic_buffer_resource;

// Copies `text` into the arena and returns a view of the copy.
std::string_view arena_copy(Arena& arena, std::string_view text);

// How the dispatcher came by a slice's result: a plugin's form, a plugin that failed, or no
// plugin at all; and why. The texts (to_string) appear in the metrics' dispatch events.
enum class ParseTier : std::uint8_t { Full, Degraded, Passthrough };
enum class ParseReason : std::uint8_t {
  PluginMatch,         // a candidate's form
  StickyPlugin,        // the form of the plugin that took the slices before
  QuickSkipNoKeyword,  // a short slice without any dispatch keyword: plain text
  PluginFailed,        // every candidate failed: the slice as it came
  NoPluginCandidate,   // no plugin claimed the slice
};

std::string_view to_string(ParseTier tier);
std::string_view to_string(ParseReason reason);

struct ParseOutcome {
  ParseTier tier;
  ParseReason reason;
  friend bool operator==(const ParseOutcome&, const ParseOutcome&) = default;
};

// A result's metadata: none, or entries in byte order of their keys. Read and written like an
// optional map. A plugin that gives many slices the same few entries may hand each result one
// map built once for the process (`share`) instead of building a map per slice; the result gets
// a copy of its own the first time it is changed. The shared map is held by address, with no
// count of its holders for the threads to update on every slice: it must outlive every result.
class ResultMetadata {
 public:
  using Map = std::map<std::string, std::string>;

  bool has_value() const noexcept { return shared_ != nullptr || own_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  const Map& operator*() const noexcept { return shared_ != nullptr ? *shared_ : *own_; }
  const Map* operator->() const noexcept { return &**this; }
  Map& operator*() { return unshared(); }
  Map* operator->() { return &unshared(); }
  const Map& value() const { return shared_ != nullptr ? *shared_ : own_.value(); }
  Map value_or(Map otherwise) const { return has_value() ? **this : std::move(otherwise); }
  // Starts an empty map of the result's own, in place of any it had.
  Map& emplace() {
    shared_ = nullptr;
    return own_.emplace();
  }
  void share(const Map* map) noexcept {
    own_.reset();
    shared_ = map;
  }
  void reset() noexcept {
    own_.reset();
    shared_ = nullptr;
  }

 private:
  Map& unshared() {
    if (shared_ != nullptr) {
      own_.emplace(*shared_);
      shared_ = nullptr;
    }
    return *own_;
  }

  const Map* shared_ = nullptr;
  std::optional<Map> own_;
};

struct CompressResult {
  std::vector<Token> tokens;
  ResultMetadata metadata;
  std::optional<std::string> plugin;
  // Set by the dispatcher on every result it returns; a plugin leaves it empty.
  std::optional<ParseOutcome> parse;
  // Set by the dispatcher on the result of a slice it redacted: the placeholders its output
  // shows, which the document's legend explains. A plugin leaves it empty.
  PlaceholderTally placeholders;
};

// The result with its parse tier and reason set; nothing else changes.
CompressResult with_parse_tier(CompressResult result, ParseTier tier, ParseReason reason);

// What a plugin's `detect` learned of a slice that its `compress` would otherwise work out
// again (the redacted text of a slice holding a secret, say). A plugin derives its own kind.
// The dispatcher hands a note back only to the plugin that wrote it, with the very slice it was
// written for; a plugin's `compress` called without one works everything out itself.
struct DetectNote {
  virtual ~DetectNote() = default;

  // A note lives from its detector's answer to the end of that slice's round, one or two at a
  // time on a thread: a few blocks kept per thread spare the heap a call for every claim.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;
  // Over-aligned notes go to the heap as they are.
  static void* operator new(std::size_t size, std::align_val_t align);
  static void operator delete(void* p, std::size_t size, std::align_val_t align) noexcept;
};

// The answer of `detect`: whether the plugin claims the slice, how sure it is, and optionally
// what it learned on the way.
struct Detection {
  Detection() = default;
  Detection(bool claims, float confidence) noexcept : claims(claims), confidence(confidence) {}
  Detection(bool claims, float confidence, std::unique_ptr<const DetectNote> note) noexcept
      : claims(claims), confidence(confidence), note(std::move(note)) {}

  bool claims = false;
  float confidence = 0.0f;
  std::unique_ptr<const DetectNote> note;
};

// A shorter, lossy form that a plugin may offer beside its default one (the version-control
// plugin's per-tool compactors), asked for by the caller of `compress`. The dispatcher never asks
// for it: every call through the module runs with it off.
struct CompactMode {
  bool on = false;
  // The kind of output the plugin is to take a text for where the text does not say; the plugin
  // gives the numbers their meaning (the version-control plugin: 0 none, 1 status, 2 log, 3 diff,
  // 4 other). Read by the plugin even with the mode off.
  std::uint8_t profile = 0;
};

// What one `compress` call works with besides its slice. The context names the run's objects
// and does not change during the call; the duplicate table and the arena it names are the run's
// own, and the call writes to them.
struct CompressContext {
  CompressContext(const DictionaryEngine& engine, DedupEngine& dedup, Arena& arena,
                  TimestampConverter* converter = nullptr, const DetectNote* note = nullptr,
                  CompactMode compact = {}) noexcept
      : engine(engine), dedup(dedup), arena(arena), converter(converter), note(note), compact(compact) {}

  // The run's reference dictionary: values too long to repeat become short references.
  const DictionaryEngine& engine;
  // The run's table of lines and blocks seen before.
  DedupEngine& dedup;
  // Memory that Text tokens may borrow until the run ends (see `arena_copy`).
  Arena& arena;
  // The run's timestamp converter; null when the run has none.
  TimestampConverter* converter;
  // What this plugin's `detect` wrote for this slice; null when it wrote nothing or was not
  // asked (a follow-up, a plugin called on its own).
  const DetectNote* note;
  // The compact form asked for; off in every call the dispatcher makes.
  CompactMode compact;
  // What the plugin's `input_facts` found in the run's whole input; 0 where it was not asked.
  std::uint32_t input_facts = 0;
};

// What one `decompress` call works with besides its text: the document's dictionary, and the
// allowance the whole restore draws on (core/rehydration_pipeline/restore_allowance.hpp). Built
// from a dictionary alone it names no allowance, as for a plugin called on its own: whatever
// draws on one then takes one of its own, in proportion to the text it was given.
struct RestoreContext {
  RestoreContext(const Dictionary& dictionary, RestoreAllowance* allowance = nullptr) noexcept
      : dictionary(dictionary), allowance(allowance) {}

  const Dictionary& dictionary;
  // The restore's allowance, written as the plugin draws on it; null when there is none.
  RestoreAllowance* allowance;
};

// Plugin objects are built once per module call and shared read-only by every worker thread,
// so an implementation keeps no per-call state: everything mutable arrives as an argument.
class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual std::string_view name() const = 0;
  // Breaks ties between claims of equal confidence: the smaller value is asked first. Restores
  // run in ascending priority. Equal priorities fall back to the registry order.
  virtual std::uint8_t priority() const = 0;
  // Whether the plugin recognises the slice, and how sure it is. Changes nothing; what it
  // learned on the way may travel to `compress` as the result's note.
  virtual Detection detect(const Slice& slice) const = 0;
  // No claim of `detect` has a confidence above this, whatever the slice: a bound the plugin's
  // code proves (every confidence it can return), infinity where none is known. The dispatcher
  // does not ask a plugin whose bound lies below a claim already made until that claim's form
  // is known not to stand, since the plugin's claim could only have come after it.
  virtual float highest_confidence() const { return std::numeric_limits<float>::infinity(); }
  // Whether `detect` claims the slice with a confidence above `threshold`: what the dispatcher
  // asks where the figure itself decides nothing (a plugin's only follow-up). A plugin whose
  // every claim stands above some bound answers below it without working the figure out.
  virtual bool claims_above(const Slice& slice, float threshold) const {
    const Detection detection = detect(slice);
    return detection.claims && detection.confidence > threshold;
  }
  // Words of which a slice holds at least one (in any ASCII letter case) whenever `detect`
  // claims it with a confidence above 0.1; empty when there is no such list. The dispatcher
  // looks for every plugin's words in one scan of the slice and does not ask a plugin none of
  // whose words is there, so a list must never leave out a word that detection can claim by.
  virtual std::span<const std::string_view> detect_words() const { return {}; }
  // Whether the plugin has a byte test (may_claim_without_words) for the dispatcher to ask.
  virtual bool has_byte_test() const { return false; }
  // The slice types (bit 1 << type) of which `detect` claims every slice above 0.1, whatever its
  // text: the dispatcher asks the plugin about a slice of such a type without its words or its
  // byte test.
  virtual std::uint32_t claimed_slice_types() const { return 0; }
  // Whether `detect` may claim (with a confidence above 0.1) a text that holds none of the
  // plugin's words: a byte test on its own markers for what words cannot say (a line that opens
  // with a hexadecimal address, a text that opens with "["), much cheaper than `detect`. False
  // only where `detect` would not claim the text. The dispatcher asks it where none of the words
  // is there (on every text for a plugin without words), and skips the plugin when it fails.
  // Without a byte test a plugin with words claims no text without them, and one without words
  // may claim any.
  virtual bool may_claim_without_words(std::string_view text) const {
    (void)text;
    return detect_words().empty();
  }
  // Whether the plugin declines the whole input of a run: a text of which it must rewrite no part,
  // though a slice of it may look like its format (a server's report that quotes statements,
  // whose slices hold lone statements). Asked once per run, on the whole input; a plugin that
  // declines is asked about none of the run's slices.
  virtual bool declines_input(std::string_view text) const {
    (void)text;
    return false;
  }
  // Where declines_input reads the whole input only to find a few strings that hold no line
  // feed, the search may be made part by part: a large input is then read once, a part at a
  // time, by every plugin's search while the part is in the processor's cache, where a search
  // of the whole text each would read it from memory again. `input_marks` gives the strings
  // that a part holds (one bit each; a part starts at the input's start or just after a line
  // feed), and `declines_marked_input` declines_input's answer given the OR of the marks of
  // parts that cover the input. Nothing from input_marks (for every part alike): the plugin is
  // asked declines_input instead.
  virtual std::optional<std::uint32_t> input_marks(std::string_view part) const {
    (void)part;
    return std::nullopt;
  }
  virtual bool declines_marked_input(std::string_view text, std::uint32_t marks) const {
    (void)marks;
    return declines_input(text);
  }
  // What the plugin learns of the run's whole input and needs in every slice of it, each of
  // which alone may not show it (a database dump is told by its first lines; its later slices
  // hold rows alone): any bits, handed to `compress` as CompressContext::input_facts for each
  // slice of the run. Asked once per run, on the whole input, of the plugins not withheld.
  virtual std::uint32_t input_facts(std::string_view text) const {
    (void)text;
    return 0;
  }
  // Whether the plugin's format is a document read as a whole (a JSON value, a YAML or TOML
  // file, a page, a README, a source file): cut into paragraphs, its parts no longer show the
  // format, so a longer input that such a plugin claims as a whole is offered to it whole.
  virtual bool reads_whole_documents() const { return false; }
  virtual CompressResult compress(const Slice& slice, const CompressContext& context) const = 0;
  // Restores the plugin's own compact forms inside the whole decompressed text. The text is
  // handed over, so that a plugin with nothing to restore gives it back without a copy.
  virtual std::string decompress(std::string text, const RestoreContext& context) const = 0;
  // The length of the head of a line of the plugin's format: the time, host, process and pid
  // before the message, which its record may write as a field, leave to the record before or
  // hold as a reference. The dispatcher counts a line that reports a failure as kept by an
  // output line that holds its message as written and the words that make it a failure line
  // (core/failure_lines/failure_lines.hpp). 0, as for a line of no such format: the whole line
  // is its message.
  virtual std::size_t line_head(std::string_view line) const {
    (void)line;
    return 0;
  }
  // Plugins offered the Text tokens of this plugin's output: each token goes to the one that claims
  // it most strongly (the first named of equal claims), and stays as it is when none claims it.
  // A list the plugin keeps for its lifetime: the dispatcher asks for it after every run.
  virtual const std::vector<std::string>& next_plugins() const {
    static const std::vector<std::string> kNone;
    return kNone;
  }
  virtual std::string normalize(std::string_view text) const { return std::string(text); }
  // The inner text of an envelope the plugin knows.
  virtual std::optional<std::string> unwrap(std::string_view text) const {
    (void)text;
    return std::nullopt;
  }
  // A head line and the inner text when the whole document carries a wrapper the plugin knows.
  virtual std::optional<std::pair<std::string, std::string>> peel_document(std::string_view text) const {
    (void)text;
    return std::nullopt;
  }
  // The redaction this plugin offers the core, if it is the secret redactor; it lives as long as
  // the plugin.
  virtual const SecretGuard* secret_guard() const { return nullptr; }
  // A plugin that sums a log up in one line (a build's error and warning counts) writes that
  // line once per document. Each of those lines opens with `summary_tag` (empty: the plugin
  // writes none). Where a document is cut into slices, the pipeline takes the lines that
  // `is_summary_line` marks out of every slice the plugin rewrote and writes the plugin's
  // `document_summary` of the whole text once, at the end; where the input holds the tag itself
  // the slices keep their lines, since the user's own could not be told from them.
  virtual std::string_view summary_tag() const { return {}; }
  virtual bool is_summary_line(std::string_view line) const {
    (void)line;
    return false;
  }
  virtual std::optional<std::string> document_summary(std::string_view text) const {
    (void)text;
    return std::nullopt;
  }
  // How many repeats of `line` (one line, without its line end) are better left to the plugin
  // than replaced by a reference to the line, kAllRepeats for every one; 0 where the plugin
  // does not write the line as a record. Asked only of a plugin whose facts say
  // `repeats_stay_records`, for a line that repeats an earlier one but does not go on a run.
  static constexpr std::uint32_t kAllRepeats = UINT32_MAX;
  virtual std::uint32_t repeats_kept(std::string_view line) const {
    (void)line;
    return 0;
  }
};

using PluginList = std::vector<std::unique_ptr<Plugin>>;

// A part that at most one plugin plays for the core.
enum class PluginRole : std::uint8_t {
  None,
  // Takes what no other plugin claims, after everyone else: the dispatcher leaves a slice to it
  // only when nothing better stands.
  PathFallback,
  // The catch-all: the route of last resort in the route table, and the plugin whose changes do
  // not count as a format recognised in the audit.
  CatchAll,
  // The plugin the content analyser hints at for text that reads as configuration.
  Configuration,
  // The version-control plugin, whose routes (or routes of its group) echoed command words are
  // matched against.
  VersionControl,
};

// A classifier category (by its label) the plugin is a candidate for. A category's candidates
// are asked in ascending rank, equal ranks in registry order; the first is the plugin a
// document of that category starts with.
struct CategoryClaim {
  std::string_view category;
  std::uint8_t rank = 0;
};

// What a plugin declares of itself as `static constexpr PluginFacts kFacts`: read by the registry
// at build time, and by the core through `registered_plugin_facts`.
struct PluginFacts {
  // The tags its records are found by: each ends in "|" with a capital or a digit before it
  // (the registry checks that); one that does not start with "$" is a row tag ("PG|"), a word of
  // its own.
  std::span<const std::string_view> record_tags = {};
  // The mark before the decimal count that ends a record standing for a run of equal lines
  // ("{line} ×{count}"); empty where it writes none. Like a tag: a run whose input holds the
  // mark right before a digit, anywhere, asks the plugin nothing, and the restore of its
  // document passes the plugin over, so the user's "... ×12" comes back as written.
  std::string_view count_mark = {};
  std::span<const CategoryClaim> categories = {};
  PluginRole role = PluginRole::None;
  // Whether the records of its lossless per-line form may fold by their shape with the lines
  // around them (a form whose records already leave out what repeats gains too little).
  bool records_fold_by_shape = false;
  // Of its record tags, those whose records fold, where not all of them gain (records that
  // write a line's free text whole, beside records that already leave out nearly all that
  // repeats); empty: all of them.
  std::span<const std::string_view> folding_record_tags = {};
  // Whether its per-line records leave out what equals the record before, so that a line it
  // writes as a record costs the reader a few tokens even where the same line came before: a
  // reference to a repeated line would cost as much, and it would cut the run of records, the
  // record after it written whole. Such a plugin is asked (repeats_kept) before a repeated line
  // becomes a reference.
  bool repeats_stay_records = false;
};

struct RegisteredFacts {
  std::string_view name;
  PluginFacts facts;
};

// Every registered plugin's facts, in registry order. Defined by the registry, so the core sees
// the plugins without including one; a constant table, the same in every call and thread.
std::span<const RegisteredFacts> registered_plugin_facts() noexcept;

// The registered plugins' names by role (index: the role), worked out from the registry.
inline constexpr std::size_t kPluginRoles = static_cast<std::size_t>(PluginRole::VersionControl) + 1;
std::array<std::string_view, kPluginRoles> plugins_by_role() noexcept;

// The name of the registered plugin that plays `role`; empty when none does. Inline, its table
// made once per process: the dispatcher and the fold ask for every slice.
inline std::string_view plugin_with_role(PluginRole role) noexcept {
  static const std::array<std::string_view, kPluginRoles> kByRole = plugins_by_role();
  const auto at = static_cast<std::size_t>(role);
  return role == PluginRole::None || at >= kByRole.size() ? std::string_view() : kByRole[at];
}

}  // namespace vantrel
