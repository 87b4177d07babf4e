// The compact text of the cloud log plugin: the META line, the record lines, the multiline CSV
// form and the small compactions of times, sources and long values.

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/lines.hpp"
#include "plugins/cloud_log_plugin/cloud_log_plugin.hpp"
#include "plugins/common/log_source.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

using namespace unicode;

namespace {

// Plain substring test; an empty needle always matches.
bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// Cuts at the first comma, or failing that at the first closing brace, so "12, 'b': 3" yields
// "12"; with neither present the whole trimmed rest is returned.
std::string_view take_value(std::string_view rest) {
  const std::size_t comma = rest.find(',');
  if (comma != std::string_view::npos) return trim(rest.substr(0, comma));
  const std::size_t brace = rest.find('}');
  if (brace != std::string_view::npos) return trim(rest.substr(0, brace));
  return trim(rest);
}

// Example-like keys, including the Chinese one, first try the offer summary and fall back to a
// 240-character cut; every other key gets 360 characters.
std::string compact_structured_field_value(std::string_view key, std::string_view value) {
  if (key == "示例" || key == "sample" || key == "samples" || key == "example" || key == "examples") {
    if (auto offers = compact_offer_examples(value)) return *offers;
    return compact_long_value(value, 240);
  }
  return compact_long_value(value, 360);
}

// "None" and "null" count as absent, as does empty text.
bool shown(const std::string& value) { return !value.empty() && value != "None" && value != "null"; }

}  // namespace

// Keeps the part before 'T', then a space and the clock up to the first '+', '.' or 'Z', so
// "…T10:20:30.123Z" becomes "… 10:20:30". A '-' offset is not a stop and stays on the clock. Text
// without 'T', or with nothing after it, comes back only trimmed.
std::string compact_cloud_time(std::string_view text) {
  const std::string_view t = trim(text);
  const std::size_t tee = t.find('T');
  if (tee == std::string_view::npos) return std::string(t);
  const std::string_view after = t.substr(tee + 1);
  const std::size_t stop = after.find_first_of("+.Z");
  const std::string_view clock = after.substr(0, stop);
  if (clock.empty()) return std::string(t);
  std::string out(t.substr(0, tee));
  out += ' ';
  out += clock;
  return out;
}

// Counts characters by decode_utf8 steps rather than bytes, so the cut never splits a multibyte
// character. With limit 3, "abc" comes back whole, but "abcdef" becomes "abc<TRUNCATED>".
std::string compact_long_value(std::string_view text, std::size_t limit) {
  const std::string_view t = trim(text);
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < t.size() && count < limit) {
    decode_utf8(t, i);
    ++count;
  }
  if (i >= t.size()) return std::string(t);
  std::string out(t.substr(0, i));
  out += "<TRUNCATED>";
  return out;
}

// Looks for 'field': first and then "field":, replacing both quote marks of the needle. A quoted
// value is returned without its quotes up to the next same quote mark, and an unclosed quote gives
// nullopt. An unquoted value goes through take_value.
std::optional<std::string> extract_object_field(std::string_view text, std::string_view field) {
  std::string needle = "'";
  needle += field;
  needle += "':";
  std::size_t at = text.find(needle);
  if (at == std::string_view::npos) {
    needle.front() = '"';
    needle[needle.size() - 2] = '"';
    at = text.find(needle);
  }
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = trim_start(text.substr(at + needle.size()));
  if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
    const std::size_t close = rest.find(rest.front(), 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(1, close - 1));
  }
  return std::string(take_value(rest));
}

void append_lines_with_newline(std::string& out, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
}

// Writes nothing for fewer than two records. Providers are listed in full, but sources come from
// only the first three distinct raw names in sorted order. These are compacted afterwards, so
// names that compact alike merge and fewer than three may show.
void append_cloud_meta_line(std::string& out, const std::vector<CloudRecord>& records) {
  if (records.size() < 2) return;
  std::set<std::string> providers;
  std::set<std::string> raw_sources;
  for (const CloudRecord& r : records) {
    providers.insert(r.provider);
    if (r.source) raw_sources.insert(*r.source);
  }
  std::set<std::string> sources;
  std::size_t taken = 0;
  for (const std::string& s : raw_sources) {
    // The post-increment lets indices 0, 1 and 2 through and breaks on the fourth.
    if (taken++ == 3) break;
    sources.insert(log_source::compact_source_name(s));
  }
  const auto join = [](const std::set<std::string>& items) {
    std::string joined;
    for (const std::string& item : items) {
      if (!joined.empty()) joined += ',';
      joined += item;
    }
    return joined;
  };
  out += "$CL|META|providers=";
  out += join(providers);
  out += "|sources=";
  out += join(sources);
  out += "|records=";
  out += std::to_string(records.size());
  out += '\n';
}

// Splits on " | ". A piece without '=' is glued onto the previous part with " / ", so "a | k=v |
// tail" becomes the parts "a" and "k=v / tail". The first piece always starts its own part, which
// keeps parts.back() valid.
std::string compact_cloud_record_message(std::string_view message) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  bool first = true;
  while (true) {
    const std::size_t sep = message.find(" | ", pos);
    const std::string_view piece =
        trim(message.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos));
    if (first || contains(piece, "=")) {
      parts.emplace_back(piece);
    } else {
      parts.back() += " / ";
      parts.back() += piece;
    }
    first = false;
    if (sep == std::string_view::npos) break;
    pos = sep + 3;
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += " | ";
    const std::string_view part = trim(parts[i]);
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      out += part;
      continue;
    }
    const std::string_view key = part.substr(0, eq);
    out += key;
    out += '=';
    // The key is written as it stands, but its trimmed form chooses the compaction limit.
    out += compact_structured_field_value(trim(key), part.substr(eq + 1));
  }
  return out;
}

// Applies only when a shop key is present. It splits on "}," into at most three offers and drops
// the rest. An offer such as {'pos': 1, 'shop': 'A', 'price_value': 9, 'currency': 'EUR'} renders
// as "pos1:A:9EUR", and offers are joined with ';'.
std::optional<std::string> compact_offer_examples(std::string_view value) {
  const std::string_view v = trim(value);
  if (!contains(v, "'shop'") && !contains(v, "\"shop\"")) return std::nullopt;
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  while (pieces.size() < 3) {
    const std::size_t sep = v.find("},", pos);
    pieces.push_back(v.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos));
    if (sep == std::string_view::npos) break;
    pos = sep + 2;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view p = pieces[i];
    const std::string shop = extract_object_field(p, "shop").value_or("-");
    std::optional<std::string> price = extract_object_field(p, "price_value");
    // price_text is used only when price_value is missing, and '-' when both are missing.
    if (!price) price = extract_object_field(p, "price_text");
    const std::optional<std::string> price_or_dash = price ? price : std::optional<std::string>("-");
    const std::string currency = extract_object_field(p, "currency").value_or("");
    const std::string place = extract_object_field(p, "pos").value_or("-");
    const std::string eta = extract_object_field(p, "delivery_eta").value_or("");
    const std::string rating = extract_object_field(p, "rating").value_or("");
    if (i > 0) out += ';';
    for (std::string_view piece : {std::string_view("pos"), std::string_view(place), std::string_view(":"),
                                   std::string_view(shop), std::string_view(":"), std::string_view(*price_or_dash),
                                   std::string_view(currency)}) {
      out += piece;
    }
    if (shown(eta)) {
      out += " eta=";
      out += eta;
    }
    if (shown(rating)) {
      out += " rating=";
      out += rating;
    }
  }
  out += ']';
  return out;
}

// Peels off at most three log prefixes so repeated wrappers compare equal. "[INFO] aTb c-d rest"
// loses its tag and the two tokens (the first containing 'T', the second '-'), leaving "rest". A
// message that starts with '[' loses everything through "] INFO: ".
std::string normalize_cloud_message_for_dedupe(std::string_view message) {
  std::string_view t = trim(message);
  for (int pass = 0; pass < 3; ++pass) {
    if (t.size() >= 7 && t.starts_with("[INFO] ")) {
      // "[INFO]" has no space, so s1 is always the space at index 6.
      const std::size_t s1 = t.find(' ');
      const std::size_t s2 = t.find(' ', s1 + 1);
      const std::size_t s3 = s2 == std::string_view::npos ? s2 : t.find(' ', s2 + 1);
      if (s3 != std::string_view::npos) {
        const std::string_view second = t.substr(s1 + 1, s2 - s1 - 1);
        const std::string_view third = t.substr(s2 + 1, s3 - s2 - 1);
        if (contains(second, "T") && contains(third, "-")) {
          t = t.substr(s3 + 1);
          continue;
        }
      }
    }
    const std::size_t info = t.find("] INFO: ");
    if (info != std::string_view::npos && t.starts_with('[')) {
      t = t.substr(info + 8);
      continue;
    }
    break;
  }
  return std::string(t);
}

// Compares an ASCII-uppercased copy, so "error" and "Fatal" match, while other bytes stay as they
// are.
bool is_error_level(std::string_view level) {
  std::string upper(level);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return upper == "ERROR" || upper == "FATAL" || upper == "CRITICAL" || upper == "SEVERE";
}

// Plain substring search, so "errors" and "panicked" also count.
bool contains_error_signal(std::string_view message) {
  const std::string lower = ascii_lowercase(message);
  for (std::string_view k : {"error", "exception", "traceback", "fatal", "panic"}) {
    if (lower.find(k) != std::string::npos) return true;
  }
  return false;
}

// A record is dropped when its compacted time together with its normalized message was already
// seen, and the first occurrence wins. A non-empty whole_lines entry at the same index replaces
// the rendered REC line verbatim. Duplicates are still skipped even when they have such a line.
void append_cloud_record_messages(std::string& out, const std::vector<CloudRecord>& records,
                                  std::span<const std::string> whole_lines) {
  std::set<std::string> seen;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const CloudRecord& r = records[i];
    const std::string message = compact_cloud_record_message(r.message);
    const std::string time = compact_cloud_time(r.time);
    std::string key = time;
    key += '|';
    key += normalize_cloud_message_for_dedupe(message);
    if (!seen.insert(std::move(key)).second) continue;
    if (i < whole_lines.size() && !whole_lines[i].empty()) {
      out += whole_lines[i];
      out += '\n';
      continue;
    }
    // An explicit level decides the '!' marker. Only records without a level fall back to scanning
    // the compacted message for keywords.
    const bool error = r.level ? is_error_level(*r.level) : contains_error_signal(message);
    if (error) out += '!';
    out += "$CL|REC|";
    // The t, lvl and src fields are left out entirely when absent, rather than written empty.
    if (!r.time.empty()) {
      out += "t=";
      out += time;
      out += '|';
    }
    if (r.level) {
      out += "lvl=";
      out += *r.level;
      out += '|';
    }
    if (r.source) {
      out += "src=";
      out += log_source::compact_source_name(*r.source);
      out += '|';
    }
    out += "msg=";
    out += trim_end(message);
    out += '\n';
  }
}

// Tracks whether the scan ends inside a quoted field. A doubled quote inside quotes is an escaped
// quote and is skipped as a pair, so `"a""b"` is balanced while `"a` is not.
bool csv_quotes_balanced(std::string_view row) {
  bool inside = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i] != '"') continue;
    if (!inside) {
      inside = true;
    } else if (i + 1 < row.size() && row[i + 1] == '"') {
      ++i;
    } else {
      inside = false;
    }
  }
  return !inside;
}

// Runs only when the text holds a Python traceback header. The first line must parse as a CSV
// header, and each later line is joined with '\n' until its quotes balance. This keeps a quoted
// multiline traceback inside one record.
std::optional<std::string> render_multiline_csv_records(std::string_view text) {
  if (!contains(text, "Traceback (most recent call last):\n")) return std::nullopt;
  std::optional<std::vector<std::string>> header;
  std::vector<std::string> rows;
  std::string row;
  bool first = true;
  for (const Line& l : Lines(text)) {
    if (first) {
      first = false;
      header = parse_csv_header(trim(l.text));
      if (!header) return std::nullopt;
      continue;
    }
    if (!row.empty()) row += '\n';
    row += l.text;
    if (csv_quotes_balanced(row)) {
      rows.push_back(std::move(row));
      row.clear();
    }
  }
  // The header stays empty if the loop never ran.
  if (!header) return std::nullopt;
  // A final row whose quotes never balanced is still kept if it is not blank, and parse_csv_record
  // decides whether it becomes a record.
  if (!trim(row).empty()) rows.push_back(std::move(row));
  std::vector<CloudRecord> records;
  for (const std::string& r : rows) {
    if (auto record = parse_csv_record(*header, r)) records.push_back(std::move(*record));
  }
  // Rows that fail to parse are dropped silently, and if none parse, no rendering is returned.
  if (records.empty()) return std::nullopt;
  std::string out;
  append_cloud_meta_line(out, records);
  append_cloud_record_messages(out, records);
  return out;
}

}  // namespace vantrel::plugins
