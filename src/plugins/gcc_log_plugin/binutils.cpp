// Listings of the object-file tools (objdump, nm, size, readelf, ar) to one tagged line per kept
// item. Every test here is a pure function of the text; the byte tests in front of the patterns
// only spare the pattern where it cannot match.

#include <fmt/format.h>

#include <map>
#include <optional>
#include <utility>

#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/utils/text.hpp"
#include "plugins/common/infra_tools_common.hpp"
#include "plugins/gcc_log_plugin/gcc_log_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::gcc_log {

namespace {

const Regex& OBJDUMP_FUNC_LABEL_RE() { return VT_REGEX(R"re(^[0-9a-f]{4,16}\s+<(\S+)>:$)re"); }
const Regex& OBJDUMP_RELOC_HEADER_RE() {
  return VT_REGEX(R"re(^(?:RELOCATION RECORDS FOR \[\S+\]:|Relocation section '\S+' at offset))re");
}
const Regex& NM_SYMBOL_LINE_RE() {
  return VT_REGEX(R"re(^(?:[0-9a-f]{8,16}| {16})\s+[AaBbCcDdGgIiNnRrSsTtUuVvWw?]\s+[A-Za-z_$][\w.$@]*)re");
}
const Regex& SIZE_HEADER_RE() {
  return VT_REGEX(R"re(^\s*text\s+data\s+bss\s+dec\s+hex\s+(?:filename|file)\s*$)re");
}
const Regex& SIZE_ROW_RE() {
  return VT_REGEX(R"re(^\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+([0-9a-fA-F]+)\s+(.+)$)re");
}
const Regex& BINUTILS_SECTION_HEADER_RE() {
  return VT_REGEX(R"re(^(?:Sections:|Idx\s+Name\s+Size|Symbol table|[Tt]he \S+ sections are))re");
}
const Regex& READELF_SECTION_HEADER_RE() {
  return VT_REGEX(R"re(^(?:Section Headers:|\[Nr\]\s+Name\s+Type))re");
}
const Regex& READELF_SECTION_ROW_RE() {
  return VT_REGEX(R"re(^\[\s*\d+\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-fA-F]+))re");
}
// The first line of a section row that readelf -S spreads over two lines (a 64-bit file, no -W):
// the number, the name (none for the null section), the type, the address and the offset. The
// size opens the next line.
const Regex& READELF_SECTION_ROW_START_RE() {
  return VT_REGEX(R"re(^\[\s*\d+\]\s+(?:(\S+)\s+)?\S+\s+[0-9a-f]+\s+[0-9a-f]+$)re");
}

constexpr std::string_view kDisasmHeader = "Disassembly of section ";

constexpr bool is_hex(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool is_lower_hex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
constexpr bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool all_hex(std::string_view w) noexcept {
  for (char c : w) {
    if (!is_hex(c)) return false;
  }
  return true;
}

bool hex_word(std::string_view w, std::size_t min, std::size_t max) noexcept {
  return w.size() >= min && w.size() <= max && all_hex(w);
}

// The length of the white-space character at `i`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) noexcept {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
  std::size_t j = i;
  return unicode::is_white_space(unicode::decode_utf8(s, j)) ? j - i : 0;
}

// The words of a line: the pieces between runs of white space.
std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size()) {
      const std::size_t w = white_space_at(s, i);
      if (w == 0) break;
      i += w;
    }
    const std::size_t start = i;
    while (i < s.size() && white_space_at(s, i) == 0) {
      std::size_t j = i;
      unicode::decode_utf8(s, j);
      i = j;
    }
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// The first word, without splitting the rest.
std::string_view first_word(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t w = white_space_at(s, i);
    if (w == 0) break;
    i += w;
  }
  std::size_t end = i;
  while (end < s.size() && white_space_at(s, end) == 0) ++end;
  return s.substr(i, end - i);
}

// The second word of the line as words_of splits it, where the bytes up to its end are ASCII;
// nothing where a byte beyond ASCII comes first (words_of reads it as a character).
std::optional<std::string_view> ascii_second_word(std::string_view s) noexcept {
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t i = 0;
  for (int word = 0;; ++word) {
    while (i < s.size() && blank(s[i])) ++i;
    const std::size_t start = i;
    for (; i < s.size() && !blank(s[i]); ++i) {
      if (static_cast<unsigned char>(s[i]) >= 0x80) return std::nullopt;
    }
    if (word == 1) return s.substr(start, i - start);
  }
}

// "^\s+[0-9a-f]{1,8}:[ \t]": an indented instruction offset.
bool has_instruction_offset(std::string_view line) noexcept {
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t w = white_space_at(line, i);
    if (w == 0) break;
    i += w;
  }
  if (i == 0) return false;
  const std::size_t digits = i;
  while (i < line.size() && is_lower_hex(line[i])) ++i;
  if (i == digits || i - digits > 8) return false;
  return i + 1 < line.size() && line[i] == ':' && (line[i + 1] == ' ' || line[i + 1] == '\t');
}

bool is_func_label(std::string_view t) {
  return !t.empty() && is_lower_hex(t[0]) && t.ends_with(">:") && OBJDUMP_FUNC_LABEL_RE().is_match(t);
}

bool is_reloc_header(std::string_view t) {
  return (t.starts_with("RELOCATION RECORDS FOR [") || t.starts_with("Relocation section '")) &&
         OBJDUMP_RELOC_HEADER_RE().is_match(t);
}

bool is_nm_symbol_line(std::string_view line) {
  if (line.size() < 10) return false;
  std::size_t hex = 0;
  while (hex < line.size() && hex < 8 && is_lower_hex(line[hex])) ++hex;
  const bool address = hex == 8;
  const bool blank =
      !address && line.size() >= 16 && line.substr(0, 16) == std::string_view("                ");
  return (address || blank) && NM_SYMBOL_LINE_RE().is_match(line);
}

// `trimmed` is the line without its surrounding white space.
bool is_size_header(std::string_view line, std::string_view trimmed) {
  return trimmed.starts_with("text") && SIZE_HEADER_RE().is_match(line);
}

bool is_size_header(std::string_view line) { return is_size_header(line, unicode::trim(line)); }

bool is_binutils_section_header(std::string_view s) {
  const bool may = s.starts_with("Sections:") || s.starts_with("Idx") || s.starts_with("Symbol table") ||
                   s.starts_with("The ") || s.starts_with("the ");
  return may && BINUTILS_SECTION_HEADER_RE().is_match(s);
}

bool is_readelf_section_header(std::string_view s) {
  return (s.starts_with("Section Headers:") || s.starts_with("[Nr]")) &&
         READELF_SECTION_HEADER_RE().is_match(s);
}

// "^[A-Za-z0-9_$][A-Za-z0-9_.$@/-]*\.(?:o|obj|a|c|cc|cpp|s|lib)$", read by hand (it is ASCII).
bool is_ar_member(std::string_view t) noexcept {
  bool extension = false;
  for (std::string_view ext : {".o", ".obj", ".a", ".c", ".cc", ".cpp", ".s", ".lib"}) {
    extension = extension || (t.size() >= ext.size() + 1 && t.ends_with(ext));
  }
  if (!extension) return false;
  const char c0 = t[0];
  if (!(is_ascii_letter(c0) || (c0 >= '0' && c0 <= '9') || c0 == '_' || c0 == '$')) return false;
  for (char c : t.substr(1)) {
    if (!(is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '$' || c == '@' ||
          c == '/' || c == '-')) {
      return false;
    }
  }
  return true;
}

void append_local_counts(std::string& out, std::string_view head,
                         const std::map<std::string, std::size_t>& counts) {
  out.append(head);
  for (const auto& [key, n] : counts) {
    out.push_back(' ');
    out.append(key);
    out.push_back('=');
    out.append(std::to_string(n));
  }
  out.push_back('\n');
}

}  // namespace

bool is_machine_byte_token(std::string_view word) noexcept {
  const std::size_t n = word.size();
  return (n == 2 || n == 4 || n == 6 || n == 8) && all_hex(word);
}

bool is_nm_type_token(std::string_view word) noexcept {
  return word.size() == 1 && (is_ascii_letter(word[0]) || word[0] == '?');
}

std::optional<std::string> parse_objdump_disasm_instruction(std::string_view line) {
  if (!has_instruction_offset(line)) return std::nullopt;
  const std::vector<std::string_view> words = words_of(line);
  if (words.empty() || !words[0].ends_with(':')) return std::nullopt;
  std::size_t i = 1;
  while (i < words.size() && is_machine_byte_token(words[i])) ++i;
  if (i >= words.size()) return std::nullopt;
  std::string out(words[i]);
  for (std::size_t k = i + 1; k < words.size(); ++k) {
    out.push_back(' ');
    out.append(words[k]);
  }
  return out;
}

namespace {

// An instruction row as objdump writes it: the offset, a tab, the machine bytes, the mnemonic.
// A numbered list ("   1: connect to primary") or a backtrace frame ("   1: core::panicking")
// has the offset's shape but neither the tab nor the bytes.
bool is_objdump_instruction_row(std::string_view line) {
  if (!has_instruction_offset(line)) return false;
  const std::size_t colon = line.find(':');
  if (line[colon + 1] != '\t') return false;
  const std::vector<std::string_view> words = words_of(line.substr(colon + 1));
  return words.size() >= 2 && is_machine_byte_token(words[0]) && parse_objdump_disasm_instruction(line);
}

}  // namespace

std::optional<RelocationRow> parse_objdump_reloc_row(std::string_view line) {
  if (line.find("R_") == std::string_view::npos) return std::nullopt;
  const std::vector<std::string_view> words = words_of(line);
  std::size_t type = 0;
  while (type < words.size() && !(words[type].size() >= 2 && words[type].starts_with("R_"))) ++type;
  if (type >= words.size() || type == 0 || !hex_word(words[type - 1], 8, 16)) return std::nullopt;
  std::size_t target = type + 1;
  while (target < words.size() && all_hex(words[target])) ++target;
  if (target >= words.size()) return std::nullopt;
  std::string_view t = words[target];
  if (const std::size_t minus = t.find("-0x"); minus != std::string_view::npos) {
    t = t.substr(0, minus);
  } else if (const std::size_t plus = t.find("+0x"); plus != std::string_view::npos) {
    t = t.substr(0, plus);
  }
  if (t.empty()) return std::nullopt;
  return RelocationRow{words[type], t};
}

std::optional<ObjdumpSymbolRow> parse_objdump_symbol_row(std::string_view line) {
  // The address column first: most lines fail on their first character.
  std::size_t first = 0;
  while (first < line.size() && (line[first] == ' ' || (line[first] >= '\t' && line[first] <= '\r'))) ++first;
  if (first < line.size() && static_cast<unsigned char>(line[first]) < 0x80 && !is_hex(line[first]))
    return std::nullopt;
  if (!hex_word(first_word(line), 4, 16)) return std::nullopt;
  // The scope column next, without splitting the line: a source excerpt under a diagnostic
  // ("  1234 |     code") opens with a number as well.
  if (const std::optional<std::string_view> scope = ascii_second_word(line);
      scope && *scope != "g" && *scope != "l" && *scope != "w") {
    return std::nullopt;
  }
  const std::vector<std::string_view> words = words_of(line);
  if (words.size() < 5) return std::nullopt;
  const std::string_view scope = words[1];
  if (scope != "g" && scope != "l" && scope != "w") return std::nullopt;
  if (!hex_word(words[words.size() - 2], 2, 16)) return std::nullopt;
  const std::string_view name = words.back();
  if (!(is_ascii_letter(name[0]) || name[0] == '$' || name[0] == '_')) return std::nullopt;
  return ObjdumpSymbolRow{scope, words.size() == 5 ? std::string_view() : words[2], name};
}

namespace {

// Whether a word of the line may open with "R_", as a relocation row's type does: an "R_" at the
// line's start, or after white space (ASCII, or a byte above it, which may end a character of
// Unicode white space). Inside a word ("-DRENDER_DEBUG=1" on a compile command) it opens none.
bool may_open_relocation_type(std::string_view line) noexcept {
  for (std::size_t at = line.find("R_"); at != std::string_view::npos; at = line.find("R_", at + 1)) {
    if (at == 0) return true;
    const unsigned char before = static_cast<unsigned char>(line[at - 1]);
    if (before >= 0x80 || before == ' ' || (before >= '\t' && before <= '\r')) return true;
  }
  return false;
}

// Whether no listing test but the archive-member one can pass on the line, told from its first
// bytes: most lines of ordinary text. What each test needs, and what rules it out here:
// a disassembly, relocation, archive or size header opens with "D", "R", "a" or "t"; a readelf
// or section header line with "S", "I", "T", "t" or "["; a function label or an instruction
// opens with a hex digit (a label ends in ">:", an instruction's offset is followed by ":");
// an objdump symbol row opens with a hex word of four or more; an nm row with eight hex digits
// or sixteen spaces; a relocation row holds a word that opens with "R_" (may_open_relocation_type).
// Lines opening with a byte above ASCII, where Unicode white space may stand, take the full road.
bool is_plain_listing_line(std::string_view line) noexcept {
  std::size_t k = 0;
  while (k < line.size() && (line[k] == ' ' || (line[k] >= '\t' && line[k] <= '\r'))) ++k;
  if (k == line.size() || k >= 16) return false;
  const char b = line[k];
  if (static_cast<unsigned char>(b) >= 0x80 || b == 'D' || b == 'R' || b == 'a' || b == 't') return false;
  const char c = line[0];
  if (c == 'S' || c == 'I' || c == 'T' || c == 't' || c == '[') return false;
  if (is_hex(b)) {
    std::size_t h = k;
    while (h < line.size() && is_hex(line[h])) ++h;
    if (h - k >= 4 || has_instruction_offset(line) || line.find('>') != std::string_view::npos) return false;
  }
  return !may_open_relocation_type(line);
}

}  // namespace

namespace {

// scan_listing's count, line by line.
struct ListingScanner {
  ListingScan s;
  std::size_t symbol_run = 0;
  std::size_t nm_run = 0;

  void add(std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (is_plain_listing_line(line)) {
      // Not blank, no row of any run: only the archive-member count can move.
      symbol_run = 0;
      nm_run = 0;
      ++s.ar_candidates;
      if (is_ar_member(t)) ++s.ar_member_matches;
      return;
    }

    if (t.starts_with(kDisasmHeader)) s.disasm_header = true;
    if (is_func_label(t)) {
      ++s.disasm_labels;
    } else if (is_objdump_instruction_row(line)) {
      ++s.disasm_instructions;
    }

    if (is_reloc_header(t)) {
      s.reloc_header = true;
    } else if (parse_objdump_reloc_row(line)) {
      ++s.reloc_rows;
    }

    symbol_run = parse_objdump_symbol_row(line) ? symbol_run + 1 : 0;
    s.longest_objdump_symbol_run = std::max(s.longest_objdump_symbol_run, symbol_run);
    nm_run = is_nm_symbol_line(line) ? nm_run + 1 : 0;
    s.longest_nm_run = std::max(s.longest_nm_run, nm_run);

    if (t.starts_with("a - ")) {
      ++s.ar_create_members;
    } else if ((t.starts_with("ar ") && contains(t, "rcs")) || t.starts_with("ar: creating ")) {
      s.ar_command = true;
    }
    if (!t.empty()) {
      ++s.ar_candidates;
      if (is_ar_member(t)) ++s.ar_member_matches;
    }

    const bool size = is_size_header(line, t);
    const bool section = is_binutils_section_header(line) || is_readelf_section_header(line);
    s.size_header = s.size_header || size;
    s.section_header = s.section_header || section;
    if (size || section) ++s.listing_header_lines;
  }
};

}  // namespace

ListingScan scan_listing(std::string_view text) {
  ListingScanner scanner;
  for_each_line(text, [&](std::string_view line) { scanner.add(line); });
  return scanner.s;
}

ListingScan scan_listing(std::span<const std::string_view> lines) {
  ListingScanner scanner;
  for (const std::string_view line : lines) scanner.add(line);
  return scanner.s;
}

namespace {

// Whether the line, read from its opening bytes, is none of the lines that holds_no_listing
// must not pass: a blank line, a header (the disassembly's, a relocation list's, size's, a
// section table's), a function label, an instruction row, an nm or objdump symbol row, or a
// member line of ar's "a - " list (as is_plain_listing_line tells them, but for the relocation
// rows, which count only under a header, and for ar's command, which counts only with a member
// line). A source excerpt under a diagnostic (" 1374 |     return x;") opens with four digits
// or more, as a symbol row does, but its second word is no symbol row's scope, and an nm row's
// address opens the line. `opening` is set to the place of the first byte that is no ASCII blank.
bool opens_no_listing_row(std::string_view line, std::size_t& opening) noexcept {
  std::size_t k = 0;
  while (k < line.size() && (line[k] == ' ' || (line[k] >= '\t' && line[k] <= '\r'))) ++k;
  if (k == line.size() || k >= 16) return false;
  const char b = line[k];
  if (static_cast<unsigned char>(b) >= 0x80 || b == 'D' || b == 'R' || b == 't') return false;
  if (b == 'a' && line.substr(k).starts_with("a - ")) return false;
  const char c = line[0];
  if (c == 'S' || c == 'T' || c == '[' || line.starts_with("Idx")) return false;
  if (is_hex(b)) {
    std::size_t h = k;
    while (h < line.size() && is_hex(line[h])) ++h;
    if (has_instruction_offset(line) || line.find('>') != std::string_view::npos) return false;
    if (h - k >= 4) {
      if (k == 0 && h >= 8) return false;
      const std::optional<std::string_view> scope = ascii_second_word(line);
      if (!scope || *scope == "g" || *scope == "l" || *scope == "w") return false;
    }
  }
  opening = k;
  return true;
}

}  // namespace

// Every line passes opens_no_listing_row, so none is a header, a label, an instruction, a row
// of a symbol run or an "a - " line, and a relocation row counts only under a header. Every line
// is then a candidate archive member. One that holds an ASCII blank with a byte after it that is
// ASCII and no blank is none (both stand inside the trimmed line, which starts at the line's
// opening byte): the members pass only with three of them and at most two others, so with fewer
// than three lines, three such lines, or fewer than three lines left beside them, none do.
bool holds_no_listing(std::span<const std::string_view> lines) noexcept {
  std::size_t non_members = 0;
  // The lines are counted only while the count can still decide: from three lines on, to three.
  const std::size_t wanted = lines.size() >= 3 ? 3 : 0;
  for (const std::string_view line : lines) {
    std::size_t k = 0;
    if (!opens_no_listing_row(line, k)) return false;
    if (non_members == wanted) continue;
    std::size_t at = line.find(' ', k + 1);
    if (at == std::string_view::npos) continue;
    for (++at; at < line.size(); ++at) {
      const char b = line[at];
      if (static_cast<unsigned char>(b) < 0x80 && b != ' ' && !(b >= '\t' && b <= '\r')) {
        ++non_members;
        break;
      }
    }
  }
  return wanted == 0 || non_members >= 3 || lines.size() - non_members < 3;
}

bool is_symbol_row(std::string_view line) { return is_nm_symbol_line(line) || parse_objdump_symbol_row(line); }

bool is_archive_member_line(std::string_view line) {
  if (!may_be_archive_member_line(line)) return false;
  std::size_t end = line.size();
  while (end > 0 && (line[end - 1] == ' ' || (line[end - 1] >= '\t' && line[end - 1] <= '\r'))) --end;
  // The trimmed line ends where `line[0, end)` does, so it can end in a member's extension only
  // if that does; the trim, which reads a line's Unicode blanks, waits until it may.
  const std::string_view kept = line.substr(0, end);
  if (static_cast<unsigned char>(kept.back()) < 0x80 && !kept.ends_with(".o") && !kept.ends_with(".obj") &&
      !kept.ends_with(".a") && !kept.ends_with(".c") && !kept.ends_with(".cc") && !kept.ends_with(".cpp") &&
      !kept.ends_with(".s") && !kept.ends_with(".lib"))
    return false;
  return is_ar_member(unicode::trim(line));
}

bool has_objdump_disasm_block(std::string_view text) { return scan_listing(text).has_disasm_block(); }
bool has_objdump_reloc_block(std::string_view text) { return scan_listing(text).has_reloc_block(); }

std::pair<bool, std::size_t> count_consecutive_objdump_symbol_rows(std::string_view text) {
  const std::size_t n = scan_listing(text).longest_objdump_symbol_run;
  return {n >= 2, n};
}

std::pair<bool, std::size_t> count_consecutive_nm_symbol_lines(std::string_view text) {
  const std::size_t n = scan_listing(text).longest_nm_run;
  return {n >= 2, n};
}

std::pair<bool, std::size_t> has_ar_create_block(std::string_view text) {
  const ListingScan s = scan_listing(text);
  return {s.has_ar_create(), s.ar_create_members};
}

std::pair<bool, std::size_t> find_ar_member_block(std::string_view text) {
  const ListingScan s = scan_listing(text);
  return {s.has_ar_members(), s.ar_member_matches};
}

std::string compact_objdump_disasm(std::string_view text) {
  std::string out;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (t.empty() || t.starts_with(kDisasmHeader) || contains(t, "file format") || t.ends_with("$(END)"))
      return;
    if (!t.empty() && is_lower_hex(t[0]) && t.ends_with(">:")) {
      if (auto caps = OBJDUMP_FUNC_LABEL_RE().captures(t)) {
        out.append("$FUNC ");
        out.append(*caps->get(1));
        out.push_back('\n');
        return;
      }
    }
    if (auto inst = parse_objdump_disasm_instruction(line)) {
      out.append("$ASM ");
      out.append(*inst);
      out.push_back('\n');
    }
  });
  return out;
}

std::string compact_objdump_relocations(std::string_view text) {
  std::string out;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (t.empty() || is_reloc_header(t) || contains(t, "file format") || t.starts_with("OFFSET") ||
        contains(t, "Sym. Name")) {
      return;
    }
    if (auto row = parse_objdump_reloc_row(line))
      out.append(fmt::format("$RELOC {} {}\n", row->type, row->target));
  });
  return out;
}

std::string compact_objdump_symbols(std::string_view text) {
  std::string out;
  std::map<std::string, std::size_t> locals;
  for_each_line(text, [&](std::string_view line) {
    auto row = parse_objdump_symbol_row(line);
    if (!row) return;
    const std::string_view key = row->flags.empty() ? std::string_view("?") : row->flags;
    if (row->scope == "l") {
      ++locals[std::string(key)];
      return;
    }
    out.append(fmt::format("$OBJ {} {}\n", key, row->name));
  });
  if (!locals.empty()) append_local_counts(out, "$OBJ local:", locals);
  return out;
}

std::string compact_nm_symbols(std::string_view text) {
  std::string out;
  std::map<std::string, std::size_t> locals;
  for_each_line(text, [&](std::string_view line) {
    if (!is_nm_symbol_line(line)) return;
    const std::vector<std::string_view> words = words_of(line);
    std::string_view type;
    std::string_view name;
    if (words.size() == 2) {
      if (!is_nm_type_token(words[0])) return;
      type = words[0];
      name = words[1];
    } else if (words.size() == 3) {
      type = words[1];
      name = words[2];
    } else {
      return;
    }
    if (type[0] == '?' || (type[0] >= 'A' && type[0] <= 'Z')) {
      out.append(fmt::format("$NM {} {}\n", type, name));
    } else {
      ++locals[std::string(type)];
    }
  });
  if (!locals.empty()) append_local_counts(out, "$NM local:", locals);
  return out;
}

std::string compact_size_table(std::string_view text) {
  std::string out = "$SIZE\n";
  for_each_line(text, [&](std::string_view line) {
    if (is_size_header(line)) return;
    auto caps = SIZE_ROW_RE().captures(line);
    if (!caps) return;
    out.append(fmt::format("$SIZE {} text={} data={} bss={} dec={}\n", unicode::trim(*caps->get(6)),
                           *caps->get(1), *caps->get(2), *caps->get(3), *caps->get(4)));
  });
  return out;
}

namespace {

// The lines of a section table that hold no section: readelf's count line and second column
// header, objdump's file line and a section's flags, the legend of the flags.
bool is_section_table_furniture(std::string_view t) {
  if (t.starts_with("There are ") && contains(t, " section headers")) return true;
  if (t.starts_with("Size") && contains(t, "EntSize")) return true;
  if (contains(t, ":     file format ")) return true;
  if (t == "Key to Flags:") return true;
  // "CONTENTS, ALLOC, LOAD, READONLY, DATA"
  return t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_, ") == std::string_view::npos;
}

// A line of readelf's legend of the flags: "W (write), A (alloc), X (execute), M (merge),".
bool is_flag_legend_line(std::string_view t) { return t.size() > 4 && t[1] == ' ' && t[2] == '(' && contains(t, "), "); }

}  // namespace

std::optional<std::string> compact_binutils_sections(std::string_view text) {
  std::string out;
  // Where readelf writes a row on two lines: the row's first line and the name of the section
  // (empty for the null section) whose size opens the next line.
  struct RowStart {
    std::string_view line;
    std::string_view name;
  };
  std::optional<RowStart> pending;
  // A first line whose second is not there (the text ends, or a repeated line was taken out
  // before it) stays as written: the section is not lost.
  const auto keep_unfinished = [&](const std::optional<RowStart>& row) {
    if (!row || row->name.empty()) return;
    out.append(row->line);
    out.push_back('\n');
  };
  bool read_all = true;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    const std::optional<RowStart> row = std::exchange(pending, std::nullopt);
    const std::vector<std::string_view> words = words_of(t);
    if (row) {
      // "0000000000000018  0000000000000018  AI       6    25     8": size, entry size, flags, link,
      // info and alignment.
      if (words.size() >= 5 && words.size() <= 6 && hex_word(words[0], 1, 16) && hex_word(words[1], 1, 16)) {
        if (!row->name.empty()) out.append(fmt::format("$SECTION {} size={}\n", row->name, words[0]));
        return false;
      }
      keep_unfinished(row);
    }
    if (t.empty() || is_binutils_section_header(t) || is_readelf_section_header(t)) return false;
    if (t.starts_with('[')) {
      if (auto caps = READELF_SECTION_ROW_RE().captures(t)) {
        if (*caps->get(1) != "NULL")
          out.append(fmt::format("$SECTION {} size={}\n", *caps->get(1), *caps->get(2)));
        return false;
      }
      if (auto caps = READELF_SECTION_ROW_START_RE().captures(t)) {
        pending = RowStart{t, caps->get(1).value_or(std::string_view())};
        return false;
      }
    }
    // objdump -h: "  0 .text  00000015  0000000000000000  0000000000000000  00000040  2**4".
    if (words.size() >= 3 && parse_decimal<std::uint64_t>(words[0]) && all_hex(words[2]) &&
        words.back().starts_with("2**")) {
      out.append(fmt::format("$SECTION {} size={}\n", words[1], words[2]));
      return false;
    }
    // A line that reports an error follows the records as written (see the plugin's compress).
    if (is_section_table_furniture(t) || is_flag_legend_line(t) || infra_tools_common::is_error_line(t)) return false;
    // Any other line is no section table's (a symbol table of readelf -s, a program header
    // list): the table is not summarised, and the text keeps its rows.
    read_all = false;
    return true;  // no need to read on
  });
  if (!read_all) return std::nullopt;
  keep_unfinished(pending);
  return out;
}

std::string compact_ar_create(std::string_view text) {
  std::string out;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (t.size() < 4) return;
    if (t.starts_with("a - ")) {
      out.append("$AR_CREATE ");
      out.append(unicode::trim(t.substr(4)));
      out.push_back('\n');
    } else if (t.starts_with("ar: creating ")) {
      out.append("$AR_CREATE archive ");
      out.append(unicode::trim(t.substr(13)));
      out.push_back('\n');
    }
  });
  return out;
}

std::string compact_ar_members(std::string_view text) {
  std::size_t members = 0;
  std::map<std::string, std::size_t> by_extension;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (!is_ar_member(t)) return;
    ++members;
    const std::string_view last = t.substr(t.rfind('/') == std::string_view::npos ? 0 : t.rfind('/') + 1);
    const std::size_t dot = last.rfind('.');
    std::string extension;
    if (dot != std::string_view::npos && dot != 0) extension = unicode::ascii_lowercase(last.substr(dot + 1));
    ++by_extension[extension];
  });
  std::string out = fmt::format("$AR archive {} members", members);
  if (!by_extension.empty()) {
    out.append(" (");
    bool first = true;
    for (const auto& [ext, n] : by_extension) {
      if (!first) out.append(", ");
      first = false;
      out.append(fmt::format("{}={}", ext, n));
    }
    out.push_back(')');
  }
  return out;
}

std::optional<std::string> compress_binutils_block(std::string_view text) {
  return compress_binutils_block(text, scan_listing(text));
}

std::optional<std::string> compress_binutils_block(std::string_view text, const ListingScan& s) {
  if (s.has_disasm_block()) return compact_objdump_disasm(text);
  if (s.has_reloc_block()) return compact_objdump_relocations(text);
  if (s.has_objdump_symbols()) return compact_objdump_symbols(text);
  if (s.has_nm_symbols()) return compact_nm_symbols(text);
  if (s.size_header) return compact_size_table(text);
  if (s.section_header) return compact_binutils_sections(text);
  if (s.has_ar_create()) return compact_ar_create(text);
  if (s.has_ar_members()) return compact_ar_members(text);
  return std::nullopt;
}

}  // namespace vantrel::plugins::gcc_log
