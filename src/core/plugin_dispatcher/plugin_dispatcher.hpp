#pragma once

// Picks, for each slice, the plugin that rewrites it; runs it in isolation; runs its
// follow-up plugins; tags every result with a parse tier and reason.

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>
#include <absl/functional/function_ref.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/plugin_dispatcher/form_count.hpp"
#include "core/error_isolation/error_isolation.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "core/utils/aho_corasick.hpp"

namespace vantrel {

struct PluginAuditEffect {
  std::string plugin_id;
  std::uint8_t priority = 0;
  std::uint64_t invocation_count = 0;
  std::uint64_t input_bytes = 0;
  std::uint64_t output_estimated_bytes = 0;
  bool changed = false;
  // Of the runs above, those on another plugin's output as its follow-up; and the input bytes
  // of the follow-up runs whose output is not their input as it was, the text they rewrote.
  std::uint64_t follow_up_count = 0;
  std::uint64_t follow_up_input_bytes = 0;
  std::uint64_t follow_up_rewritten_bytes = 0;
  friend bool operator==(const PluginAuditEffect&, const PluginAuditEffect&) = default;
};

struct PluginAuditDescriptor {
  std::string plugin_id;
  std::uint8_t priority = 0;
};

// The 29 literals of the quick-skip filter; a short slice holding none of them is plain text.
const std::vector<std::string_view>& dispatcher_keywords();

// The slice with terminal escapes removed, its text borrowed from the arena; nothing when the
// slice holds no escapes, in which case the given slice is used as it is (no copy).
std::optional<Slice> strip_ansi_slice(const Slice& slice, Arena& arena);

// Byte size of a token list (the sum of token_size).
std::uint64_t estimated_token_bytes(const std::vector<Token>& tokens);

class PluginDispatcher {
 public:
  PluginDispatcher(PluginList plugins, std::uint64_t plugin_timeout_ms, SafeExecutor executor_settings);
  PluginDispatcher(const PluginDispatcher&) = delete;
  PluginDispatcher& operator=(const PluginDispatcher&) = delete;

  // Preferred plugin names for the slice. They order candidates of equal claim and never go
  // before a stronger claim. Asked only when two or more candidates claim the slice equally,
  // since working them out (a classification of the slice) costs more than most slices' whole
  // dispatch.
  using HintSource = absl::FunctionRef<std::vector<std::string_view>()>;

  // The names a hint source can ever give. Once set, the hints are not asked for when no
  // candidate bears one of these names behind the first of its run of equal claims: they could
  // not change the order. Unset, they are asked for whenever two candidates claim equally.
  void set_hint_vocabulary(std::span<const std::string_view> names);

  // The result for one slice, always tagged with a parse tier and reason. `sticky` is the
  // caller's sticky slot: the winner of candidate detection becomes the new sticky plugin.
  // With a secret guard in the plugin list, the slice is redacted first and only the redacted
  // text is routed, so that no plugin, sticky, hinted or skipped, ever sees a secret.
  CompressResult dispatch_slice_sticky(const Slice& slice, HintSource hints, const DictionaryEngine& engine,
                                       DedupEngine& dedup, Arena& arena, TimestampConverter* converter,
                                       std::optional<std::string>& sticky);
  // The same with hints worked out beforehand (none when null).
  CompressResult dispatch_slice_sticky(const Slice& slice, const std::vector<std::string>* hints,
                                       const DictionaryEngine& engine, DedupEngine& dedup, Arena& arena,
                                       TimestampConverter* converter, std::optional<std::string>& sticky);

  // Runs the plugin and its follow-ups; nothing when the plugin failed or the depth is exceeded.
  // `note` is what the plugin's own detect wrote for this slice (null when it was not asked);
  // the follow-ups get none.
  // Each text token of the output goes to the follow-up that claims it most strongly (the first
  // named on equal claims), as a slice goes to a plugin; a token that none claims stays as it is.
  // At the top of a chain the output is held to what every plugin owes its slice (see
  // plugin_dispatcher/frame.hpp): it keeps the slice's failure lines and costs the reader no
  // more tokens than the slice, or the slice stands as it came.
  std::optional<CompressResult> execute_plugin_chain_fast(const Plugin& plugin, const Slice& slice,
                                                          const DictionaryEngine& engine, DedupEngine& dedup,
                                                          Arena& arena, TimestampConverter* converter,
                                                          unsigned depth, const DetectNote* note = nullptr);

  // Whether outputs are held to the frame (on unless turned off). Tests of the dispatch order
  // turn it off to see each plugin's output as the plugin wrote it.
  void hold_outputs_to_frame(bool on) noexcept { hold_to_frame_ = on; }

  // Whether the whole text is one document that a plugin made for whole documents claims above
  // the sticky threshold and more strongly than every other plugin claims the text's opening
  // lines (its first 4 KiB): such a text is routed as one slice, as a short input is.
  bool claims_whole_document(std::string_view text);

  // The text with up to five envelopes taken off; nothing when no plugin unwraps it.
  std::optional<std::string> unwrap_recursive(std::string_view text);

  // A plugin that failed more than twice in this dispatcher's life is no longer asked. Failures
  // are counted per name; a name that is not registered has no count.
  bool is_plugin_blacklisted(std::string_view name) const;
  void record_plugin_failure(std::string_view name);

  // Plugins that compress nothing until the next call: the input holds their record tags (see
  // core/plugin_interface/record_tags.hpp), so what they wrote could not be told from the user's
  // text. They are not asked as candidates, as the sticky plugin or as follow-ups. Replaces the
  // names given before; call it before any slice is dispatched.
  void withhold_plugins(std::span<const std::string_view> names);
  // Each plugin's Plugin::input_facts for the run, by plugin index (empty: none).
  void set_input_facts(std::vector<std::uint32_t> by_plugin);
  bool is_withheld(std::string_view name) const;

  void begin_audit_trace();
  std::vector<PluginAuditEffect> take_audit_effects();
  // The effects traced so far, nothing when no trace is open; and the trace set back to them, so
  // that a run whose output is dropped (a peel the pipeline does not keep) leaves nothing behind.
  std::optional<std::vector<PluginAuditEffect>> audit_checkpoint();
  void audit_rollback(std::vector<PluginAuditEffect> effects);
  std::vector<PluginAuditDescriptor> audit_plugin_chain() const;

  // Empties the panic counts and returns them (the pipeline hands them to the metrics).
  absl::flat_hash_map<std::string, std::uint32_t> take_panic_counts();
  std::uint64_t ansi_bytes_stripped() const noexcept { return ansi_bytes_stripped_.load(std::memory_order_relaxed); }
  std::uint64_t take_ansi_bytes_stripped() noexcept { return ansi_bytes_stripped_.exchange(0); }

  const PluginList& plugins() const noexcept { return plugins_; }
  // The secret guard of the list's redaction plugin (the first plugin that offers one), if any.
  const SecretGuard* secret_guard() const noexcept { return secret_guard_; }
  const Plugin* find_plugin(std::string_view name) const;
  std::uint64_t plugin_timeout_ms() const noexcept { return plugin_timeout_ms_; }

 private:
  // Where the name leads: the last plugin registered under it.
  std::optional<std::size_t> index_of(std::string_view name) const;
  // index_of for the sticky name of a slice, through sticky_hint_.
  std::optional<std::size_t> sticky_index_of(std::string_view name) const;
  void remember_sticky_index(std::size_t index) const;
  // index_of for a follow-up's name, through follow_up_hint_.
  std::optional<std::size_t> follow_up_index_of(std::string_view name) const;
  // index_of through a hint: the hinted plugin when its name matches, else the look-up, whose
  // index is handed to remember.
  template <typename Remember>
  std::optional<std::size_t> hinted_index_of(const std::atomic<std::size_t>& hint_slot, std::string_view name,
                                             Remember remember) const;
  bool blacklisted_at(std::size_t index) const noexcept {
    return failure_counts_[failure_slot_[index]].load(std::memory_order_relaxed) > 2;
  }
  void record_failure_at(std::size_t index);

  // The reader's tokens of a chain's output, in runs of its tokens: a run that a follow-up
  // wrote and held to the frame has its count already (the sum over its tokens, as
  // model_token_count(tokens) adds them); the others are counted when the count is needed.
  // A run that a follow-up's fit was settled for by a bound of its count has only that bound
  // (`at_most`), and is counted only where the bound does not settle the fit around it.
  // A run `paid` names no entry that is still unpaid (see OutputCount).
  // A run that is the text its follow-up was given, the form given way, may have its count
  // left in `given` (the frame's count of that text, as far as it took it): it is taken only
  // where the frame around it reads the run's count. `whole_slice`: the follow-up was given the
  // whole slice of the chain around it (the same bytes), and `given` counts that slice too, as
  // `given_floor` tells its quick pass.
  struct CountedRun {
    std::size_t tokens;
    std::optional<std::uint64_t> count;
    std::optional<std::uint64_t> at_most;
    bool paid = false;
    std::optional<TokenCounter> given;
    bool given_out = false;
    bool whole_slice = false;
    std::optional<std::uint64_t> given_floor;
  };
  // The reader's tokens of a chain's output as holding it to the frame told them: counted, or
  // only bounded (model_token_count_at_most, added up) where the bound settled its fit.
  // `paid`: the output is the form as its plugins wrote it, kept whole by the frame, which paid
  // then for every unpaid entry it names (they are unpaid no more); an entry set aside as unpaid
  // after that is a new one, which the output cannot name. So it is not read for unpaid
  // entries again.
  // `given`: the frame's count of the text the chain was given, as far as it took it (set where
  // the output was held to the frame); `given_out`: the output is that text, its form given
  // way, and its count is left to `given` instead of `count`. `given_floor`: all that the quick
  // pass could count of that text (model_token_count_floor, not stopped at a bound), where the
  // frame read it whole so.
  struct OutputCount {
    std::optional<std::uint64_t> count;
    std::optional<std::uint64_t> at_most;
    bool paid = false;
    std::optional<TokenCounter> given;
    bool given_out = false;
    std::optional<std::uint64_t> given_floor;
  };
  // execute_plugin_chain_fast, with the reader's tokens of the output it hands back, where
  // holding it to the frame told them (`*output_tokens`; left alone otherwise, and when null).
  std::optional<CompressResult> execute_chain(const Plugin& plugin, const Slice& slice,
                                              const DictionaryEngine& engine, DedupEngine& dedup,
                                              Arena& arena, TimestampConverter* converter, unsigned depth,
                                              const DetectNote* note, OutputCount* output_tokens);
  // `runs` (when given) receives the output's runs by where they come from; empty where no
  // follow-up was asked.
  std::optional<CompressResult> run_plugin_chain(const Plugin& plugin, const Slice& slice,
                                                 const DictionaryEngine& engine, DedupEngine& dedup,
                                                 Arena& arena, TimestampConverter* converter, unsigned depth,
                                                 const DetectNote* note,
                                                 std::vector<CountedRun>* runs = nullptr);
  bool hold_to_frame(const Plugin& plugin, const Slice& slice, CompressResult& result,
                     const DictionaryEngine& engine, Arena& arena, const NewEntryTally& new_entries,
                     std::vector<CountedRun>& runs, OutputCount* output_tokens);
  // What the entries of the dictionary `dictionary` (a manager's instance number) that the
  // tokens name and that no kept form has paid for yet cost the reader. The tokens of `runs`
  // (in step with them, where it is not empty) that are paid are passed over.
  std::uint64_t unpaid_cost(std::uint64_t dictionary, const std::vector<Token>& tokens,
                            const std::vector<CountedRun>& runs, std::vector<std::string>& named);
  // The path plugin's claim, a fallback, gives way when its form hands the slice back as it came:
  // the next claimants are tried in order, up to the first plugin that also hands it back, and
  // the path plugin's form stands only when none of them saves anything with a form that
  // restores the slice. The audit trace shows the runs of the form that stands, not of those
  // that gave way.
  struct GivenWay {
    std::optional<CompressResult> first;
    std::size_t index = SIZE_MAX;             // the plugin that wrote `first`
    std::vector<PluginAuditEffect> effects;  // its runs, held back from the trace
  };
  // Whether the form may stand for a slice that a stronger claimant handed back (always, when
  // none did).
  bool takes_given_way(GivenWay& given_way, const Plugin& plugin, const CompressResult& form, const Slice& slice,
                       const DictionaryEngine& engine);
  // True when the form gives way; the first to do so is kept in `given_way` with its runs
  // (taken from `effects`).
  bool give_way(GivenWay& given_way, CompressResult& form, const Slice& slice, std::size_t plugin_index,
                std::vector<PluginAuditEffect>& effects);
  // The first form that gave way, its runs filed in the trace.
  CompressResult stand_given_way(GivenWay& given_way);
  // dispatch_slice_sticky after the escapes are stripped and the secrets redacted.
  CompressResult route_slice(const Slice& slice, HintSource hint_source, const DictionaryEngine& engine,
                             DedupEngine& dedup, Arena& arena, TimestampConverter* converter,
                             std::optional<std::string>& sticky);

  // Calls that the plugins may throw from outside compress count as a failure of the plugin
  // instead of ending the call. `faulted`, where given, is set when the detector threw.
  Detection guarded_detect(std::size_t index, const Slice& slice, bool* faulted = nullptr);
  // The plugin's claims_above, a fault in it counted as guarded_detect counts one (no claim).
  bool guarded_claims_above(std::size_t index, const Slice& slice, float threshold);
  // Whether the gate asks the plugin at `index` about the text, given plugins_that_may_claim's
  // answer on it: one of its words is there (or it has none), or its byte test passes.
  // `typed`: the plugins that claim the slice by its type (typed_claimants_).
  bool gate_asks(std::size_t index, std::uint64_t may_claim, std::uint64_t typed, std::string_view text);
  // The plugin's byte test (Plugin::may_claim_without_words); a test that fails with an error
  // lets detect run.
  bool guarded_may_claim_without_words(std::size_t index, std::string_view text);
  const std::vector<std::string>& guarded_next_plugins(const Plugin& plugin);
  // The named follow-up that claims the text most strongly (the first named of equal claims);
  // null when none claims it above the candidate threshold.
  const Plugin* follow_up_for(const std::vector<std::string>& names, const Slice& parent, std::string_view text);
  // Adds one run (or several of one plugin) to the trace, or to the runs this thread holds back
  // while a form may still give way.
  void file_audit_effect(PluginAuditEffect run);
  void record_audit_effect(const Plugin& plugin, const Slice& slice, const std::vector<Token>& output,
                           unsigned depth);

  PluginList plugins_;
  SafeExecutor executor_;
  // Views of the plugins' own names (valid while the plugins live), so a look-up allocates nothing.
  absl::flat_hash_map<std::string_view, std::size_t> name_index_;
  // Where the last sticky name was found: a slice's sticky plugin is nearly always the one
  // before's, and a name compare is cheaper than the hash look-up. Only a hint, confirmed by the
  // name before use (and only ever set to an index that name_index_ gives for its name, so
  // duplicate names resolve as there). Set where a slice's plugin becomes sticky, so that the
  // next slice finds it even when the sticky plugin changes from slice to slice; written only
  // when it changes, and threads sharing the dispatcher only race for a hint.
  mutable std::atomic<std::size_t> sticky_hint_{SIZE_MAX};
  // The same for the follow-up last asked for (the path plugin after nearly every build log
  // slice), kept apart so that the sticky plugin and its follow-up do not displace each other.
  mutable std::atomic<std::size_t> follow_up_hint_{SIZE_MAX};
  // The detection words of the plugins that have them (see Plugin::detect_words), searched once
  // per slice; null when no plugin has any. Shared by every dispatcher with the same plugins.
  struct DetectGate {
    // Every plugin's words, in any ASCII letter case, and the plugins of each: bit i for the
    // plugin at index i.
    AhoCorasick words;
    AhoCorasick::Labels plugins;
    std::uint64_t gated = 0;        // plugins whose detection the words decide
    std::uint64_t byte_tested = 0;  // plugins with a byte test (Plugin::has_byte_test)
  };
  std::shared_ptr<const DetectGate> detect_gate_;
  // By slice type: the plugins (bit i for index i) that claim every slice of the type, which
  // the gate asks whatever the text holds (Plugin::claimed_slice_types).
  std::array<std::uint64_t, kSliceTypeCount> typed_claimants_{};
  std::uint64_t typed_claimants(SliceType type) const noexcept {
    const auto t = static_cast<std::size_t>(type);
    return t < kSliceTypeCount ? typed_claimants_[t] : 0;
  }
  // Bit i set when the plugin at index i may claim the text: it has no words, or one is there.
  std::uint64_t plugins_that_may_claim(std::string_view text) const;
  static std::shared_ptr<const DetectGate> build_detect_gate(const PluginList& plugins,
                                                             std::optional<std::size_t> skip);
  // The plugins by their highest_confidence (infinity where they give none or a NaN), in the
  // order the full round asks them: highest bound first, registry order among equal bounds (bit
  // i for the plugin at index i). Only with at most 64 plugins, empty otherwise.
  struct BoundGroup {
    float bound;
    std::uint64_t plugins;
  };
  std::vector<BoundGroup> bound_groups_;
  // By plugin index: whether a hint can name the plugin (all true until a vocabulary is set).
  std::vector<bool> hintable_;
  // By plugin index: withheld from this call (see withhold_plugins).
  std::uint32_t input_facts_of(const Plugin& plugin) const;
  std::vector<char> withheld_;
  // By plugin index: set_input_facts'; empty where no plugin found any.
  std::vector<std::uint32_t> input_facts_;
  // withheld_ as bits, for the plugins of the bound groups (the first 64).
  std::uint64_t withheld_mask_ = 0;
  // The plugins of the bound groups that the full round passes over on every slice: the one
  // whose redaction ran before the round, and the withheld ones.
  std::uint64_t passed_over_mask() const noexcept {
    const std::uint64_t guard =
        secret_guard_index_ && *secret_guard_index_ < 64 ? std::uint64_t{1} << *secret_guard_index_ : 0;
    return guard | withheld_mask_;
  }
  const SecretGuard* secret_guard_ = nullptr;
  std::optional<std::size_t> secret_guard_index_;  // the plugin that offers it
  std::uint64_t plugin_timeout_ms_;

  // Failure counts, read for every plugin on every slice: one atomic per plugin, no lock. By
  // plugin index, the counter of the plugin's name (plugins sharing a name share one count).
  std::vector<std::size_t> failure_slot_;
  std::vector<std::atomic<std::uint32_t>> failure_counts_;
  std::mutex panic_mutex_;
  absl::flat_hash_map<std::string, std::uint32_t> panic_counts_;
  std::mutex audit_mutex_;
  std::vector<PluginAuditEffect> audit_effects_;
  std::atomic<std::uint64_t> ansi_bytes_stripped_{0};
  std::atomic<bool> audit_enabled_{false};
  bool hold_to_frame_ = true;
  // Dictionary entries registered by forms that gave way to their slice: nothing reads them
  // yet, so the first form that names one pays for it. By dictionary (the chunks of a large
  // input each have their own, whose references are told apart by the manager's instance
  // number) and reference, with their cost. The table is split by dictionary: the chunks run
  // side by side and each asks it on every slice, which on one lock kept the workers queueing.
  // Keys are looked up by a view of the reference: a form names many references, and a key
  // made for each would copy it to the heap only to be thrown away on a miss.
  using UnpaidKey = std::pair<std::uint64_t, std::string>;
  using UnpaidKeyView = std::pair<std::uint64_t, std::string_view>;
  struct UnpaidKeyHash {
    using is_transparent = void;
    std::size_t operator()(const UnpaidKeyView& k) const noexcept { return absl::Hash<UnpaidKeyView>{}(k); }
    std::size_t operator()(const UnpaidKey& k) const noexcept {
      return (*this)(UnpaidKeyView(k.first, k.second));
    }
  };
  struct UnpaidKeyEq {
    using is_transparent = void;
    static UnpaidKeyView view(const UnpaidKey& k) noexcept { return {k.first, k.second}; }
    static UnpaidKeyView view(const UnpaidKeyView& k) noexcept { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      return view(a) == view(b);
    }
  };
  struct alignas(64) UnpaidShard {
    std::mutex mutex;
    absl::flat_hash_map<UnpaidKey, std::uint64_t, UnpaidKeyHash, UnpaidKeyEq> entries;
    ReferenceSeconds seconds;  // of the entries' references, all dictionaries of the shard
    std::atomic<bool> any{false};
  };
  static constexpr std::size_t kUnpaidShards = 32;
  std::array<UnpaidShard, kUnpaidShards> unpaid_;
  UnpaidShard& unpaid_shard(std::uint64_t dictionary) noexcept { return unpaid_[dictionary % kUnpaidShards]; }
};

}  // namespace vantrel
