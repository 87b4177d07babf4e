#pragma once

// The "yaml" plugin, made for slices that hold one YAML document (configuration, manifests,
// tool output in YAML). It writes the document back in block style behind a "$YAML|" line:
// long strings as path references, long mapping keys as macro references, sequences cut after
// 50 elements and nesting cut below depth 20. Scalars keep their source text ("1.10", "0755",
// "yes" stay as written); a document the rewrite cannot carry over unchanged (anchors and
// aliases, repeated or complex keys, more than one document, nesting past the module's limit)
// comes back as it was. The path plugin runs on the output.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "plugins/common/record_resolver.hpp"

namespace vantrel::plugins {

// One node of a YAML document as the reader gives it: scalars keep their text and whether they
// were written plain (which decides how YAML types them), and every node keeps an explicit tag.
struct YamlNode {
  enum class Kind : std::uint8_t { Null, Scalar, Sequence, Mapping };
  Kind kind = Kind::Null;
  std::string tag;   // explicit tag ("tag:yaml.org,2002:str", "!local"); empty when none
  std::string text;  // scalar text, unescaped
  bool plain = true;
  // Written as a dictionary reference: a long key (macro) or a long string (path).
  enum class Reference : std::uint8_t { None, Macro, Path };
  Reference reference = Reference::None;
  // Sequence elements, or mapping keys and values alternating.
  std::vector<YamlNode> items;
  // Column of a block collection in the source (its first key or "-"); -1 for flow style.
  // The rewrite keeps it, so that lines which continue the document after the slice (a slice
  // can end inside a document) still line up with the entries they belong to.
  int column = -1;
};

class YamlPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "yaml";
  static constexpr std::uint8_t kPriority = 145;
  static constexpr std::string_view kRecordTags[] = {"$YAML|"};
  static constexpr PluginFacts kFacts{.record_tags = kRecordTags};

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  float highest_confidence() const override;
  std::span<const std::string_view> detect_words() const override;
  bool reads_whole_documents() const override { return true; }
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  // Removes every "$YAML|" tag line and resolves the references the records hold.
  std::string decompress(std::string text, const RestoreContext& context) const override;
  const std::vector<std::string>& next_plugins() const override {
    static const std::vector<std::string> kNext{"smart_path"};
    return kNext;
  }
  std::string normalize(std::string_view text) const override;

  // The one document of `text`; nothing when it does not parse, holds another document, an
  // anchor or alias, a repeated or non-scalar key, nests past the module's limit, or ends with
  // a block scalar (which lines after the slice could continue).
  static std::optional<YamlNode> parse_document(std::string_view text);
  // The same, except that a document ending with a block scalar is read: it is YAML, only not
  // one the rewrite may change.
  static std::optional<YamlNode> read_document(std::string_view text);
  // The document in block style, ending with "\n"; block collections at their source columns,
  // an empty value as nothing after its "key:" or "-". With an engine, reference nodes are
  // registered and written as their quoted references; without one, as quoted values.
  static std::string write_document(const YamlNode& node, const DictionaryEngine* engine);

  // The shortened document: references marked, sequences cut, deep values replaced.
  YamlNode compress_yaml_value_recursive(const YamlNode& node, const DictionaryEngine& engine,
                                         std::size_t depth) const;
  // The references of the records in `text` resolved.
  static std::string restore_yaml_string(std::string_view text, RecordResolver& references);

  // A sequence keeps at most this many elements.
  std::size_t max_sequence_items = 50;
  // A string longer than this many bytes becomes a path reference.
  std::size_t long_string_threshold = 100;
  // Values nested deeper than this are replaced by "...depth limit...".
  std::size_t max_depth = 20;
  // String keys of mappings are offered to the dictionary as macros.
  bool macro_keys = true;
};

// The text as it stands between the quotes of a YAML double-quoted scalar.
std::string yaml_double_quoted_escaped(std::string_view text);

}  // namespace vantrel::plugins
