#include <absl/container/flat_hash_set.h>
#include <absl/strings/ascii.h>
#include <fmt/format.h>
#include <yaml-cpp/anchor.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <istream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/strict_json/reader.hpp"
#include "core/utils/lines.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "plugins/common/document_common.hpp"
#include "plugins/common/record_resolver.hpp"
#include "plugins/yaml_plugin/yaml_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

namespace dc = document_common;
using Kind = YamlNode::Kind;

constexpr std::string_view kTagLine = "$YAML|";
constexpr std::string_view kDepthLimit = "...depth limit...";
constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";
constexpr std::size_t kDetectLines = 20;
constexpr std::size_t kDetectMinLines = 4;

// Lets the parser read a view without copying it into a string stream.
class ViewBuffer : public std::streambuf {
 public:
  explicit ViewBuffer(std::string_view text) {
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

// Thrown from the event handler to stop reading a document the plugin will not rewrite.
struct Decline {};

// Builds the node tree from the parser's events. The parser descends once per nesting level,
// so refusing to open a container past the limit also bounds its recursion.
class TreeBuilder final : public YAML::EventHandler {
 public:
  explicit TreeBuilder(std::string_view text) : text_(text) {}

  std::optional<YamlNode> root;
  // The last value read was a block scalar ("|" or ">").
  bool ends_with_block_scalar = false;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    refuse_anchor(anchor);
    refuse_key_without_indicator(mark);
    ends_with_block_scalar = false;
    place(YamlNode{});
  }
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override { throw Decline{}; }
  void OnAnchor(const YAML::Mark&, const std::string&) override { throw Decline{}; }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    refuse_anchor(anchor);
    refuse_key_without_indicator(mark);
    const auto at = static_cast<std::size_t>(mark.pos);
    ends_with_block_scalar = at < text_.size() && (text_[at] == '|' || text_[at] == '>');
    YamlNode node;
    node.kind = Kind::Scalar;
    node.text = value;
    // "?" marks a plain scalar, "!" a quoted or block one; both without an explicit tag.
    node.plain = tag == "?";
    if (tag != "?" && tag != "!") node.tag = tag;
    place(std::move(node));
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value style) override {
    open(Kind::Sequence, tag, anchor, style == YAML::EmitterStyle::Block ? mark.column : -1);
    sequence_starts_.push_back(static_cast<std::size_t>(std::max(mark.pos, 0)));
  }
  void OnSequenceEnd() override {
    keep_placeholder(*stack_.back(), sequence_starts_.back());
    sequence_starts_.pop_back();
    close();
  }
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value style) override {
    open(Kind::Mapping, tag, anchor, style == YAML::EmitterStyle::Block ? mark.column : -1);
  }
  void OnMapEnd() override { close(); }

 private:
  static void refuse_anchor(YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) throw Decline{};
  }

  // yaml-cpp reads a line of a block mapping that has no ":" as a key without a value, so a line
  // of prose after the keys ("see the notes") would be written back as "see the notes:". A key of
  // a block mapping must have its ":" (before a blank or the line end) on its own line.
  void refuse_key_without_indicator(const YAML::Mark& mark) const {
    if (stack_.empty()) return;
    const YamlNode& parent = *stack_.back();
    if (parent.kind != Kind::Mapping || parent.column < 0 || parent.items.size() % 2 != 0) return;
    const auto pos = std::min(static_cast<std::size_t>(std::max(mark.pos, 0)), text_.size());
    std::string_view rest = text_.substr(pos);
    rest = rest.substr(0, rest.find('\n'));
    for (std::size_t i = rest.find(':'); i != std::string_view::npos; i = rest.find(':', i + 1)) {
      if (i + 1 == rest.size() || rest[i + 1] == ' ' || rest[i + 1] == '\t' || rest[i + 1] == '\r') return;
    }
    throw Decline{};
  }

  YamlNode* place(YamlNode&& node) {
    if (stack_.empty()) {
      if (root) throw Decline{};
      root = std::move(node);
      return &*root;
    }
    YamlNode& parent = *stack_.back();
    if (parent.kind == Kind::Mapping && parent.items.size() % 2 == 0) {
      // A key. yaml-cpp accepts a repeated key; a document with one is not rewritten (which of
      // the two would count is not ours to decide). Keys are compared by their text alone.
      if (node.kind == Kind::Sequence || node.kind == Kind::Mapping) throw Decline{};
      std::string identity = node.kind == Kind::Null ? std::string("\0~", 2) : node.text;
      if (!keys_.back().insert(std::move(identity)).second) throw Decline{};
    }
    parent.items.push_back(std::move(node));
    return &parent.items.back();
  }

  void open(Kind kind, const std::string& tag, YAML::anchor_t anchor, int column) {
    refuse_anchor(anchor);
    if (json::exceeds_nesting(stack_.size() + 1)) throw Decline{};
    ends_with_block_scalar = false;
    YamlNode node;
    node.kind = kind;
    node.column = column;
    if (tag != "?" && tag != "!") node.tag = tag;
    stack_.push_back(place(std::move(node)));
    keys_.emplace_back();
  }
  void close() {
    stack_.pop_back();
    keys_.pop_back();
  }

  // A redaction placeholder ("bot_token: [SEC]") reads as a flow sequence of one word; it is a
  // value standing for the secret, so it stays the scalar it was written as.
  void keep_placeholder(YamlNode& node, std::size_t start) const {
    if (node.column >= 0 || !node.tag.empty() || node.items.size() != 1) return;
    const YamlNode& word = node.items.front();
    if (word.kind != Kind::Scalar || !word.plain || !word.tag.empty() || word.text.size() < 2 ||
        word.text.size() > 8 || !std::all_of(word.text.begin(), word.text.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
      return;
    const std::string written = "[" + word.text + "]";
    if (text_.substr(std::min(start, text_.size())).substr(0, written.size()) != written) return;
    YamlNode scalar;
    scalar.kind = Kind::Scalar;
    scalar.text = written;
    node = std::move(scalar);
  }

  std::string_view text_;
  std::vector<std::size_t> sequence_starts_;
  std::vector<YamlNode*> stack_;
  std::vector<absl::flat_hash_set<std::string>> keys_;
};

// Whether a plain scalar may read as something other than a string (null, boolean, number,
// merge key): such a scalar is never quoted, so it never becomes a reference.
bool may_be_typed(std::string_view text) {
  if (text.empty()) return true;
  const char c = text.front();
  if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == '~' || c == '<' || c == '=')
    return true;
  const std::string lower = unicode::ascii_lowercase(text);
  for (std::string_view word : {"null", "true", "false", "yes", "no", "on", "off", "y", "n"}) {
    if (lower == word) return true;
  }
  return false;
}

bool reads_as_string(const YamlNode& node) {
  if (node.kind != Kind::Scalar) return false;
  if (!node.tag.empty()) return node.tag == std::string(kCoreTagPrefix) + "str";
  return !node.plain || !may_be_typed(node.text);
}

void write_tag(const std::string& tag, std::string& out) {
  if (tag.starts_with(kCoreTagPrefix)) {
    out += "!!";
    out.append(tag, kCoreTagPrefix.size());
  } else if (tag.starts_with('!')) {
    out += tag;
  } else {
    out += "!<";
    out += tag;
    out += '>';
  }
}

void write_scalar(const YamlNode& node, const DictionaryEngine* engine, std::string& out) {
  if (!node.tag.empty()) {
    write_tag(node.tag, out);
    out += ' ';
  }
  if (node.kind == Kind::Null) {
    out += '~';
    return;
  }
  if (node.plain && node.reference == YamlNode::Reference::None) {
    out += node.text;
    return;
  }
  std::string escaped = yaml_double_quoted_escaped(node.text);
  out += '"';
  if (engine != nullptr && engine->is_bound() && node.reference != YamlNode::Reference::None) {
    // The dictionary holds the escaped text, so the reference restores to a valid scalar
    // wherever it is resolved.
    DictionaryManager& manager = *engine->manager();
    out += node.reference == YamlNode::Reference::Macro ? manager.get_or_add_macro(escaped)
                                                        : to_readable_path_token(manager, escaped);
  } else {
    out += escaped;
  }
  out += '"';
}

void write_block(const YamlNode& node, std::size_t indent, const DictionaryEngine* engine, std::string& out);

// The value after "key:" or "-": a scalar or empty collection on the same line, a collection
// on the lines below, indented further.
void write_entry_value(const YamlNode& node, std::size_t indent, const DictionaryEngine* engine,
                       std::string& out) {
  if (node.kind == Kind::Null && node.tag.empty()) {
    // Nothing after the indicator: lines after the slice may still give the value.
    out += '\n';
    return;
  }
  if (node.kind == Kind::Null || node.kind == Kind::Scalar) {
    out += ' ';
    write_scalar(node, engine, out);
    out += '\n';
    return;
  }
  if (!node.tag.empty()) {
    out += ' ';
    write_tag(node.tag, out);
  }
  if (node.items.empty()) {
    out += node.kind == Kind::Mapping ? " {}\n" : " []\n";
    return;
  }
  out += '\n';
  write_block(node, indent + 2, engine, out);
}

void write_block(const YamlNode& node, std::size_t parent_indent, const DictionaryEngine* engine,
                 std::string& out) {
  // A flow collection in the source has no column of its own and goes below its parent.
  const std::size_t indent = node.column >= 0 ? static_cast<std::size_t>(node.column) : parent_indent;
  if (node.kind == Kind::Mapping) {
    for (std::size_t i = 0; i + 1 < node.items.size(); i += 2) {
      out.append(indent, ' ');
      write_scalar(node.items[i], engine, out);
      out += ':';
      write_entry_value(node.items[i + 1], indent, engine, out);
    }
  } else {
    for (const YamlNode& element : node.items) {
      out.append(indent, ' ');
      out += '-';
      write_entry_value(element, indent, engine, out);
    }
  }
}

// Equal as documents: what the reader gives back for the written text (reference marks aside).
bool same_document(const YamlNode& a, const YamlNode& b) {
  if (a.kind != b.kind || a.tag != b.tag || a.items.size() != b.items.size()) return false;
  if (a.kind == Kind::Scalar && (a.text != b.text || a.plain != b.plain)) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (!same_document(a.items[i], b.items[i])) return false;
  }
  return true;
}

YamlNode quoted_scalar(std::string text) {
  YamlNode node;
  node.kind = Kind::Scalar;
  node.text = std::move(text);
  node.plain = false;
  return node;
}

// Whether the line, its leading white space removed, starts with "-" or with a key of ASCII
// letters, digits, "_" or "-" followed by optional white space and ":".
bool looks_like_yaml_line(std::string_view line) {
  // The indent's blanks are white space the trim would pass over one call later; past them the
  // trim mostly answers inline.
  std::size_t indent = 0;
  while (indent < line.size() && line[indent] == ' ') ++indent;
  const std::string_view t = unicode::trim(line.substr(indent));
  // A sequence entry: a dash alone or before white space ("--verbose" in a help text is none).
  if (t == "-" || t.starts_with("- ") || t.starts_with("-\t")) return true;
  // A document's start marker.
  if (t == "---" || t.starts_with("--- ")) return true;
  std::size_t i = 0;
  while (i < t.size() &&
         (absl::ascii_isalnum(static_cast<unsigned char>(t[i])) || t[i] == '_' || t[i] == '-'))
    ++i;
  if (i == 0) return false;
  while (i < t.size()) {
    // A key's ":" stands before a blank or at the line end; "12:04" or "T00:24" is no key.
    if (t[i] == ':') return i + 1 == t.size() || t[i + 1] == ' ' || t[i + 1] == '\t' || t[i + 1] == '\r';
    std::size_t next = i;
    if (!unicode::is_white_space(unicode::decode_utf8(t, next))) return false;
    i = next;
  }
  return false;
}

}  // namespace

namespace {

// A mapping or a sequence: structure of YAML's own. Any text reads as one plain scalar.
bool is_collection(const YamlNode& root) { return root.kind == Kind::Mapping || root.kind == Kind::Sequence; }

// A mapping of plain scalars (or nothing) under plain keys: no nesting, sequence, quoting or tag.
bool is_flat_mapping(const YamlNode& root) {
  if (root.kind != Kind::Mapping || root.column < 0 || !root.tag.empty()) return false;
  return std::all_of(root.items.begin(), root.items.end(), [](const YamlNode& n) {
    return n.tag.empty() && (n.kind == Kind::Null || (n.kind == Kind::Scalar && n.plain));
  });
}

// Every key a field name as mail, HTTP and Debian's control files write them: a capital, then
// letters, digits and "-" ("Content-Type", "Installed-Size", "MD5sum"). A YAML document's keys
// are rarely all of that form; a header block's always are.
bool has_field_name_keys(const YamlNode& root) {
  for (std::size_t i = 0; i < root.items.size(); i += 2) {
    const std::string& key = root.items[i].text;
    if (key.empty() || key.front() < 'A' || key.front() > 'Z') return false;
    const bool field_name = std::all_of(key.begin(), key.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!field_name) return false;
  }
  return !root.items.empty();
}

// Every key a run of hexadecimal digits: a dump's offsets ("00000010: 0300 3e00 0100 ...", as xxd
// writes its rows), not a mapping's names.
bool has_offset_keys(const YamlNode& root) {
  for (std::size_t i = 0; i < root.items.size(); i += 2) {
    const std::string& key = root.items[i].text;
    const bool offset = key.size() >= 4 && std::all_of(key.begin(), key.end(), [](char c) {
                          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                        });
    if (!offset) return false;
  }
  return !root.items.empty();
}

// A value continued on the lines below its key, each opening with a blank (a header's folded
// field, a control file's description): a plain scalar to YAML, which the rewrite joins into
// one line.
bool has_continuation_line(std::string_view text) {
  return for_each_line(text, [](std::string_view line) {
    return (line.starts_with(' ') || line.starts_with('\t')) && !unicode::trim(line).empty() &&
           !unicode::trim_start(line).starts_with('#');
  });
}

// Values set in a column ("Model name:     Intel", "CPU(s):     8"): a table, whose spacing the
// rewrite drops to one blank.
bool has_aligned_values(std::string_view text) {
  std::size_t aligned = 0;
  for_each_line(text, [&](std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view after = line.substr(colon + 1);
    const std::size_t value = after.find_first_not_of(" \t");
    if (value != std::string_view::npos && value >= 2) ++aligned;
    return aligned >= 2;
  });
  return aligned >= 2;
}

bool has_comment_line(std::string_view text) {
  bool found = false;
  for_each_line(text, [&](std::string_view line) {
    found = unicode::trim_start(line).starts_with('#');
    return found;
  });
  return found;
}

// A line's sequence entry, where it is one: the dash's indent, the blanks after the dash, and the
// item (its white space taken off; empty, or a comment, where the item is left empty).
struct SequenceEntry {
  std::size_t indent;
  std::size_t gap;
  std::string_view item;
};
std::optional<SequenceEntry> sequence_entry(std::string_view line) {
  const std::string_view body = unicode::trim_start(line);
  if (!body.starts_with('-')) return std::nullopt;
  const std::string_view rest = body.substr(1);
  // A carriage return may follow the dash of an empty item only (a line of a CRLF text).
  if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t' && rest != "\r") return std::nullopt;
  const std::string_view after = unicode::trim_start(rest);
  return SequenceEntry{line.size() - body.size(), rest.size() - after.size(), unicode::trim_end(after)};
}

// Whether the dashes of a text that parses as a sequence are a diff's removed lines or a plain
// list, whose comments and text the rewrite would not keep:
// - an item left empty: a "-" with nothing after it but a comment, and no deeper line under it.
//   YAML reads it as null, and writers of YAML write "null" or "~" where they mean one; a diff's
//   removed lines ("-    # a comment", "-") read that way, and a list whose dashes stand alone;
// - entries at one indent whose items stand at several, some two blanks or more past the dash:
//   removed lines of indented code ("-        if found:", "-            return"). A writer of
//   YAML sets one blank after the dash, or the same few on every entry.
bool holds_dashes_of_another_list(std::string_view text) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t open_dash = kNone;  // the indent of an empty item not yet followed
  std::size_t dash_indent = kNone;
  std::size_t item_gap = kNone;
  bool ragged = false;
  bool wide = false;
  bool omitted = false;
  for_each_line(text, [&](std::string_view line) {
    const std::optional<SequenceEntry> entry = sequence_entry(line);
    const std::size_t indent = entry ? entry->indent : line.size() - unicode::trim_start(line).size();
    if (!entry && unicode::trim(line).empty()) return false;
    if (open_dash != kNone && indent <= open_dash) {
      omitted = true;
      return true;
    }
    open_dash = kNone;
    if (!entry) return false;
    if (entry->item.empty() || entry->item.starts_with('#')) {
      open_dash = entry->indent;
      return false;
    }
    if (dash_indent == kNone) {
      dash_indent = entry->indent;
      item_gap = entry->gap;
    } else if (entry->indent == dash_indent && entry->gap != item_gap) {
      ragged = true;
    }
    wide = wide || entry->gap >= 2;
    return ragged && wide;
  });
  return omitted || open_dash != kNone || (ragged && wide);
}

// The stanza opens with its "Package: " field, and a "Version: " field follows at a line start.
// Python's package metadata has the same shape: `pip show` opens with "Name: " over "Version: "
// and "Summary: ", a PKG-INFO or METADATA file with "Metadata-Version: ".
bool is_control_stanza(std::string_view text) {
  const std::string_view t = unicode::trim_start(text);
  if (t.starts_with("Package: ")) return t.find("\nVersion: ") != std::string_view::npos;
  if (t.starts_with("Metadata-Version: ")) return true;
  return t.starts_with("Name: ") && t.find("\nVersion: ") != std::string_view::npos &&
         t.find("\nSummary: ") != std::string_view::npos;
}

}  // namespace

std::string yaml_double_quoted_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t next = i;
      const char32_t cp = unicode::decode_utf8(text, next);
      // Next line, line and paragraph separators would read as line breaks.
      if (cp == 0x85) {
        out += "\\N";
      } else if (cp == 0x2028) {
        out += "\\L";
      } else if (cp == 0x2029) {
        out += "\\P";
      } else {
        out.append(text.substr(i, next - i));
      }
      i = next;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\0':
        out += "\\0";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\v':
        out += "\\v";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case 0x1B:
        out += "\\e";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\x{:02X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out;
}

namespace {

std::optional<YamlNode> read_one_document(std::string_view text, bool final_block_scalar) {
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  ViewBuffer buffer(text);
  std::istream in(&buffer);
  try {
    YAML::Parser parser(in);
    TreeBuilder first(text);
    if (!parser.HandleNextDocument(first) || !first.root || (first.ends_with_block_scalar && !final_block_scalar))
      return std::nullopt;
    TreeBuilder second(text);
    if (parser.HandleNextDocument(second)) return std::nullopt;
    return std::move(first.root);
  } catch (const Decline&) {
  } catch (const YAML::Exception&) {
  }
  return std::nullopt;
}

}  // namespace

std::optional<YamlNode> YamlPlugin::parse_document(std::string_view text) { return read_one_document(text, false); }

std::optional<YamlNode> YamlPlugin::read_document(std::string_view text) { return read_one_document(text, true); }

std::string YamlPlugin::write_document(const YamlNode& node, const DictionaryEngine* engine) {
  std::string out;
  if (node.kind == Kind::Null || node.kind == Kind::Scalar) {
    write_scalar(node, engine, out);
    out += '\n';
    return out;
  }
  if (!node.tag.empty()) {
    write_tag(node.tag, out);
    out += node.items.empty() ? " " : "\n";
  }
  if (node.items.empty()) {
    out += node.kind == Kind::Mapping ? "{}\n" : "[]\n";
    return out;
  }
  write_block(node, 0, engine, out);
  return out;
}

YamlNode YamlPlugin::compress_yaml_value_recursive(const YamlNode& node, const DictionaryEngine& engine,
                                                   std::size_t depth) const {
  if (depth > max_depth) return quoted_scalar(std::string(kDepthLimit));
  // A tagged value is kept as written, not walked into.
  if (!node.tag.empty()) return node;
  switch (node.kind) {
    case Kind::Null:
      return node;
    case Kind::Scalar: {
      YamlNode out = node;
      if (engine.is_bound() && node.text.size() > long_string_threshold && reads_as_string(node)) {
        out.reference = YamlNode::Reference::Path;
        out.plain = false;
      }
      return out;
    }
    case Kind::Sequence: {
      YamlNode out;
      out.kind = Kind::Sequence;
      out.column = node.column;
      const std::size_t kept = std::min(node.items.size(), max_sequence_items);
      out.items.reserve(kept + 1);
      for (std::size_t i = 0; i < kept; ++i)
        out.items.push_back(compress_yaml_value_recursive(node.items[i], engine, depth + 1));
      if (node.items.size() > kept) {
        out.items.push_back(
            quoted_scalar(fmt::format("... {} more elements truncated ...", node.items.size() - kept)));
      }
      return out;
    }
    case Kind::Mapping: {
      YamlNode out;
      out.kind = Kind::Mapping;
      out.column = node.column;
      out.items.reserve(node.items.size());
      for (std::size_t i = 0; i + 1 < node.items.size(); i += 2) {
        YamlNode key = node.items[i];
        // Keys of nine bytes or less stay (the dictionary would give them back unchanged).
        if (macro_keys && engine.is_bound() && reads_as_string(key) &&
            yaml_double_quoted_escaped(key.text).size() > 9) {
          key.reference = YamlNode::Reference::Macro;
          key.plain = false;
        }
        out.items.push_back(std::move(key));
        out.items.push_back(compress_yaml_value_recursive(node.items[i + 1], engine, depth + 1));
      }
      return out;
    }
  }
  return node;
}

namespace {

// A YAML-looking line opens with "-" or has ":" after its key.
constexpr std::string_view kDetectWords[] = {"-", ":"};

// Every answer of detect, a claim or not.
constexpr float kDetectConfidence = 0.85f;

}  // namespace

std::span<const std::string_view> YamlPlugin::detect_words() const { return kDetectWords; }

Detection YamlPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  // A claim needs kDetectMinLines lines, so line feeds one fewer at least: a text of fewer
  // lines (a commit's subject, which holds its ": ") gets the answer the line test would give,
  // without reading a line.
  std::size_t feeds = 0;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos && feeds + 1 < kDetectMinLines;
       at = text.find('\n', at + 1))
    ++feeds;
  if (feeds + 1 < kDetectMinLines) return {false, kDetectConfidence};
  std::size_t seen = 0;
  std::size_t hits = 0;
  // The line test decides first; only a slice that passes it is parsed.
  for_each_line(text, [&](std::string_view line) {
    if (looks_like_yaml_line(line)) ++hits;
    return ++seen >= kDetectLines || hits >= kDetectMinLines;
  });
  if (hits < kDetectMinLines) return {false, kDetectConfidence};
  // A Debian control stanza (`apt show`, `dpkg -s`, a Packages index) reads as YAML too, but its
  // folded description is no YAML value this plugin may rewrite.
  if (is_control_stanza(text)) return {false, kDetectConfidence};
  const std::optional<YamlNode> document = read_document(text);
  if (!document) return {false, kDetectConfidence};
  // Any text reads as one plain scalar, its lines folded into one: a release's notes ("2.91.0"
  // over its "  - item" lines) would come back as a single line, their "#" remarks dropped.
  // Only a mapping or a sequence is structure of YAML's own.
  if (!is_collection(*document)) return {false, kDetectConfidence};
  if (holds_dashes_of_another_list(text)) return {false, kDetectConfidence};
  // Plain "key: value" lines under "#" comments are how many configuration files read
  // (nsswitch.conf, a service's settings); with nothing of YAML's own in them, they are left
  // to the plugins for plain text, since the rewrite would drop the comments. So are header
  // blocks (field names for keys, values folded onto the lines below), tables whose values
  // stand in a column (lscpu), whose layout the rewrite would not keep either, and hex dumps
  // (offsets for keys).
  if (!is_flat_mapping(*document)) return {true, kDetectConfidence};
  const bool other_format = has_comment_line(text) || has_field_name_keys(*document) ||
                            has_offset_keys(*document) || has_continuation_line(text) || has_aligned_values(text);
  return {!other_format, kDetectConfidence};
}

float YamlPlugin::highest_confidence() const { return kDetectConfidence; }

CompressResult YamlPlugin::compress(const Slice& slice, const CompressContext& context) const {
  const std::string_view text = slice.view();
  const std::optional<YamlNode> document = parse_document(text);
  if (!document || !is_collection(*document)) return dc::text_result(text, std::string(text), kName);

  const YamlNode shortened = compress_yaml_value_recursive(*document, context.engine, 0);
  // Written with its values in place, the document must read back as exactly the shortened
  // one (same scalar texts, same plain or quoted form, same tags); otherwise it stays as it was.
  std::string body = write_document(shortened, nullptr);
  const std::optional<YamlNode> reread = parse_document(body);
  if (!reread || !same_document(*reread, shortened) || dc::holds_record_tag_line(body)) {
    return dc::text_result(text, std::string(text), kName);
  }
  if (context.engine.is_bound()) body = write_document(shortened, &context.engine);

  std::string candidate;
  candidate.reserve(kTagLine.size() + 1 + body.size() + 2);
  candidate += kTagLine;
  candidate += '\n';
  candidate.append(body, 0, body.size() - 1);  // the body's own final "\n" gives way to the slice's line end
  candidate += dc::final_line_end(text);
  return dc::text_result(text, prefer_non_expanding(text, std::move(candidate)), kName);
}

namespace {

// A line of the shape the block writer gives every entry: an indent of spaces, then "-" alone or
// before a space, or a key followed by ":".
bool is_written_block_line(std::string_view line) {
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) return false;
  const std::string_view entry = line.substr(start);
  if (entry == "-" || entry.starts_with("- ")) return true;
  return entry.find(':') != std::string_view::npos;
}

}  // namespace

std::string YamlPlugin::restore_yaml_string(std::string_view text, RecordResolver& references) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t pos = text.find("\"$"); pos != std::string_view::npos; pos = text.find("\"$", pos + 1)) {
    // The plugin writes each reference as the start of a double-quoted scalar.
    const std::size_t end = dc::restore_token_end(text, pos + 1);
    if (end == 0) continue;
    if (const std::string* value = references.resolve_flat(text.substr(pos + 1, end - pos - 1))) {
      out.append(text.substr(copied, pos + 1 - copied));
      out += *value;
      copied = end;
    }
  }
  out.append(text.substr(copied));
  return out;
}

std::string YamlPlugin::decompress(std::string text, const RestoreContext& context) const {
  if (text.size() <= kTagLine.size() || !dc::has_tag_line(text, kTagLine, context.allowance)) return text;
  RecordResolver references(context, text.size());
  std::string out;
  out.reserve(text.size());
  // A record is its tag line, the body's first line (a tag or a scalar may stand there) and the
  // block lines the body is written in; the first line of any other shape is the text after it.
  bool in_record = false;
  bool first_body_line = false;
  for (const Line& line : Lines(text)) {
    if (line.text == kTagLine && line.end == "\n") {
      in_record = true;
      first_body_line = true;
      continue;
    }
    if (in_record && !first_body_line && !is_written_block_line(line.text)) in_record = false;
    first_body_line = false;
    if (in_record) {
      out += restore_yaml_string(line.text, references);
      out += line.end;
    } else {
      out += line.full();
    }
  }
  return out;
}

std::string YamlPlugin::normalize(std::string_view text) const {
  if (std::optional<YamlNode> document = parse_document(text)) return write_document(*document, nullptr);
  return std::string(text);
}

}  // namespace vantrel::plugins
