#include "core/document/model_text.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>
#include <absl/strings/string_view.h>

#include "core/document/document.hpp"
#include "core/document/serialize.hpp"

namespace vantrel {
namespace {

// Joins the tokens as written and notes each reference token's name.
class WrittenJoin final : public TokenVisitor {
 public:
  explicit WrittenJoin(std::string& out) : out_(out) {}

  void text(json::Reader& r) override { r.append_string(out_); }
  void reference(std::string reference, std::uint32_t count) override {
    out_.append(reference);
    if (count > 1) {
      out_.append(kCountSign);
      out_.append(std::to_string(count));
    }
    // A line repeated many times is the same reference many times over: one look-up is enough.
    if (reference != last_) {
      names_.insert(reference);
      last_ = std::move(reference);
    }
  }

  absl::flat_hash_set<std::string>& names() noexcept { return names_; }

 private:
  std::string& out_;
  absl::flat_hash_set<std::string> names_;
  std::string last_;
};

// Calls visit(reference) for every reference of `text` that the dictionary could have handed out.
template <typename Visit>
void for_each_reference(std::string_view text, Visit&& visit) {
  for_each_literal_reference(text, [&](LiteralReference r) { visit(reference_name(r)); });
}

struct Entry {
  std::size_t kind;  // place in the legend's order of kinds
  std::string reference;
  std::string value;
};

std::size_t kind_order(std::string_view reference) {
  if (reference.starts_with("$PK")) return 1;
  switch (reference.size() < 2 ? '\0' : reference[1]) {
    case 'P':
      return 0;
    case 'M':
      return 2;
    case 'D':
      return 3;
    default:
      return 4;  // 'C', the flags
  }
}

// By kind, then by number: within a kind a shorter reference has fewer digits.
void sort_by_number(std::vector<Entry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.reference.size() != b.reference.size()) return a.reference.size() < b.reference.size();
    return a.reference < b.reference;
  });
}

// The entries that the joined text, the reference tokens and the templates of folded lines name,
// and those their values name in turn, each once.
std::vector<Entry> named_entries(const Dictionary& dictionary, std::string_view joined,
                                 const absl::flat_hash_set<std::string>& token_names,
                                 const std::vector<Entry>& templates) {
  absl::flat_hash_set<std::string> seen;
  std::vector<Entry> entries;
  const auto note = [&](std::string_view reference) {
    // This abseil build has its own string_view type; heterogeneous look-up needs that one.
    if (seen.contains(absl::string_view(reference.data(), reference.size()))) return;
    std::optional<std::string> value = dictionary.resolve_one_level(reference);
    if (!value) return;
    seen.insert(std::string(reference));
    entries.push_back(Entry{kind_order(reference), std::string(reference), std::move(*value)});
  };
  for (const std::string& name : token_names) note(name);
  for_each_reference(joined, note);
  for (const Entry& t : templates) for_each_reference(t.value, note);
  // Values are read in turn as they are found; each entry is read once, so a value that names
  // itself or a ring of values ends.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string value = entries[i].value;
    for_each_reference(value, note);
  }
  sort_by_number(entries);
  return entries;
}

}  // namespace

Result<std::string, json::ReadError> render_document(std::string_view document) {
  std::string out;
  // The joined text is never longer than the document that holds it, escaped and quoted.
  out.reserve(document.size());
  WrittenJoin join(out);
  auto read = read_streamed(document, join);
  if (!read) return make_err(std::move(read.error()));
  // The templates of folded lines are read like the entries: every one is used by a block of the
  // text, and the references a template holds as text are named by it.
  std::vector<Entry> templates;
  const auto table = read->dictionary.custom.find(
      absl::string_view(kLineTemplatesTable.data(), kLineTemplatesTable.size()));
  if (table != read->dictionary.custom.end()) {
    for (const auto& [number, value] : table->second) {
      templates.push_back(Entry{0, std::string(kLineTemplatesTable) + "." + number, value});
    }
    sort_by_number(templates);
  }
  const std::vector<Entry> entries = named_entries(read->dictionary, out, join.names(), templates);
  if (entries.empty() && templates.empty()) return out;
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  out.push_back('\n');
  for (const std::vector<Entry>* list : std::initializer_list<const std::vector<Entry>*>{&templates, &entries}) {
    for (const Entry& entry : *list) {
      out.append(entry.reference);
      out.push_back(' ');
      out.append(entry.value);
      if (entry.value.empty() || entry.value.back() != '\n') out.push_back('\n');
    }
  }
  return out;
}

}  // namespace vantrel
