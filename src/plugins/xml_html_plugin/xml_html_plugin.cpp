#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/worker_pool.hpp"
#include "plugins/common/document_common.hpp"
#include "plugins/xml_html_plugin/xml_html_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

constexpr std::size_t kWindowBytes = 1000;
// Deeper nesting than pages and reports have: such a text is not read as markup, and an end tag
// is looked for among at most this many open elements.
constexpr std::size_t kMaxOpenElements = 256;

// Every event handler stops the reader at once: only the first event is asked for.
struct FirstEvent {
  XML_Parser parser = nullptr;
  bool seen = false;

  static void stop(void* data) {
    auto* self = static_cast<FirstEvent*>(data);
    if (!self->seen) {
      self->seen = true;
      XML_StopParser(self->parser, XML_TRUE);
    }
  }
};

void on_start(void* data, const XML_Char*, const XML_Char**) { FirstEvent::stop(data); }
void on_end(void* data, const XML_Char*) { FirstEvent::stop(data); }
void on_text(void* data, const XML_Char*, int) { FirstEvent::stop(data); }
void on_comment(void* data, const XML_Char*) { FirstEvent::stop(data); }
void on_instruction(void* data, const XML_Char*, const XML_Char*) { FirstEvent::stop(data); }
void on_declaration(void* data, const XML_Char*, const XML_Char*, int) { FirstEvent::stop(data); }
void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  FirstEvent::stop(data);
}
void on_cdata(void* data) { FirstEvent::stop(data); }

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether each "<" of the window opens what only markup writes there: "!", "?", a start tag
// (a name, then a blank, ">" or "/") or an end tag ("/", a name, blanks and ">"). strace's
// "-y" paths ("3</usr/lib/libz.so.1>") and "-T" times ("<0.000006>") open none. A window that
// ends inside a tag is cut there.
bool every_angle_opens_markup(std::string_view window) {
  for (std::size_t at = window.find('<'); at != std::string_view::npos; at = window.find('<', at + 1)) {
    std::size_t i = at + 1;
    if (i >= window.size()) return true;
    if (window[i] == '!' || window[i] == '?') continue;
    const bool closing = window[i] == '/';
    if (closing) ++i;
    if (i >= window.size()) return true;
    if (!is_name_start(window[i])) return false;
    while (i < window.size() && is_name_char(window[i])) ++i;
    if (i >= window.size()) return true;
    if (closing) {
      while (i < window.size() && is_tag_space(window[i])) ++i;
      if (i < window.size() && window[i] != '>') return false;
    } else if (window[i] != '>' && window[i] != '/' && !is_tag_space(window[i])) {
      return false;
    }
  }
  return true;
}

// Whether the text holds a line of Markdown's own structure: an ATX heading ("## Usage") or a
// code fence. Markup in such a text is an island of HTML in a Markdown document.
bool holds_markdown_structure(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    std::size_t indent = 0;
    while (indent < line.size() && indent < 3 && line[indent] == ' ') ++indent;
    line.remove_prefix(indent);
    if (line.starts_with("```") || line.starts_with("~~~")) return true;
    std::size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    if (hashes >= 1 && hashes <= 6 && hashes < line.size() && line[hashes] == ' ') return true;
  }
  return false;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (unicode::ascii_lower(a[i]) != unicode::ascii_lower(b[i])) return false;
  }
  return true;
}

// HTML's elements that never have content or an end tag ("<br>", "<hr>", "<meta ...>").
bool is_void_element(std::string_view name) {
  static constexpr std::string_view kVoid[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                               "input", "link", "meta", "param", "source", "track", "wbr"};
  for (std::string_view v : kVoid) {
    if (equals_ascii_ci(name, v)) return true;
  }
  return false;
}

// HTML's elements whose content is raw text up to their end tag: a "<" in a script is no tag.
bool is_raw_text_element(std::string_view name) {
  return equals_ascii_ci(name, "script") || equals_ascii_ci(name, "style");
}

// Where the first "</name" after `from` starts, letters compared without case; npos when none.
std::size_t find_end_tag(std::string_view text, std::size_t from, std::string_view name) {
  for (std::size_t at = text.find("</", from); at != std::string_view::npos; at = text.find("</", at + 2)) {
    if (text.size() - at - 2 >= name.size() && equals_ascii_ci(text.substr(at + 2, name.size()), name))
      return at;
  }
  return std::string_view::npos;
}

// Past the ">" that closes a tag whose name ends at `at`, quoted attribute values passed over;
// npos when the text ends first.
std::size_t past_tag_end(std::string_view text, std::size_t at) {
  char quote = 0;
  bool after_equals = false;  // a quote opens a value only there: "<a title=don't>" opens none
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if ((c == '"' || c == '\'') && after_equals) {
      quote = c;
    } else if (c == '>') {
      return at + 1;
    }
    if (!is_tag_space(c)) after_equals = c == '=';
  }
  return std::string_view::npos;
}

// Past the ">" of a declaration ("<!DOCTYPE ...>"), an internal subset in brackets passed over.
std::size_t past_declaration_end(std::string_view text, std::size_t at) {
  std::size_t brackets = 0;
  for (; at < text.size(); ++at) {
    if (text[at] == '[') {
      ++brackets;
    } else if (text[at] == ']' && brackets > 0) {
      --brackets;
    } else if (text[at] == '>' && brackets == 0) {
      return at + 1;
    }
  }
  return std::string_view::npos;
}

bool holds_words(std::string_view text) { return !unicode::trim(text).empty(); }

}  // namespace

bool XmlHtmlPlugin::text_lies_in_elements(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> open;
  // Words seen outside every element since the slice began or since an end tag of an element
  // that opened before it.
  bool loose = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lt = text.find('<', pos);
    if (open.empty() && holds_words(text.substr(pos, lt == std::string_view::npos ? lt : lt - pos)))
      loose = true;
    if (lt == std::string_view::npos) break;
    const std::string_view rest = text.substr(lt);
    std::size_t next = std::string_view::npos;
    if (rest.starts_with("<!--")) {
      const std::size_t end = text.find("-->", lt + 4);
      next = end == std::string_view::npos ? end : end + 3;
    } else if (rest.starts_with("<![CDATA[")) {
      const std::size_t end = text.find("]]>", lt + 9);
      if (open.empty() &&
          holds_words(text.substr(lt + 9, end == std::string_view::npos ? end : end - lt - 9)))
        loose = true;
      next = end == std::string_view::npos ? end : end + 3;
    } else if (rest.starts_with("<!")) {
      next = past_declaration_end(text, lt + 2);
    } else if (rest.starts_with("<?")) {
      const std::size_t end = text.find("?>", lt + 2);
      next = end == std::string_view::npos ? end : end + 2;
    } else {
      const bool closing = rest.size() > 1 && rest[1] == '/';
      std::size_t i = lt + (closing ? 2 : 1);
      const std::size_t name_at = i;
      if (i < text.size() && is_name_start(text[i])) {
        while (i < text.size() && is_name_char(text[i])) ++i;
      }
      const std::string_view name = text.substr(name_at, i - name_at);
      if (i >= text.size()) break;  // the slice ends inside the tag
      if (closing) {
        while (i < text.size() && is_tag_space(text[i])) ++i;
        if (i >= text.size()) break;
      }
      const bool is_tag =
          !name.empty() &&
          (closing ? text[i] == '>' : (text[i] == '>' || text[i] == '/' || is_tag_space(text[i])));
      if (!is_tag) {
        // A "<" that opens nothing is a character of the text around it.
        if (open.empty()) loose = true;
        pos = lt + 1;
        continue;
      }
      if (closing) {
        next = i + 1;
        std::size_t match = open.size();
        while (match > 0 && !equals_ascii_ci(open[match - 1], name)) --match;
        if (match > 0) {
          open.resize(match - 1);
        } else if (open.empty()) {
          // The element opened before the slice began (a slice cut out of a document): what
          // came before lay inside it.
          loose = false;
        }
        // An end tag of no open element inside one (HTML's stray tags) changes nothing.
      } else {
        next = past_tag_end(text, i);
        if (next == std::string_view::npos) break;
        if (text[next - 2] != '/' && !is_void_element(name)) {
          if (open.size() == kMaxOpenElements) return false;
          open.push_back(name);
          if (is_raw_text_element(name)) {
            const std::size_t end = find_end_tag(text, next, name);
            if (end == std::string_view::npos) break;
            pos = end;
            continue;
          }
        }
      }
    }
    if (next == std::string_view::npos) break;  // the slice ends inside the markup
    pos = next;
  }
  return !loose;
}

bool XmlHtmlPlugin::first_event_reads(std::string_view window) {
  if (window.empty()) return false;
  // Text before the first tag is the first event (a slice cut out of a document after a tag's
  // text); an XML reader would call it junk before the document element, a markup reader reads
  // it as text. Such a window is markup only where every "<" in it opens a tag, a comment, a
  // declaration or an instruction: strace's "-T" times ("= 40 <0.000006>") and its
  // "<... read resumed>" open none, and the squeeze would join their lines. Nor is it markup
  // where the text before the first tag is a Markdown document's (its headings, its fences):
  // the tables of HTML in it belong to that document's layout.
  if (window.front() != '<') {
    return every_angle_opens_markup(window) && !holds_markdown_structure(window.substr(0, window.find('<')));
  }
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) return false;
  FirstEvent state{parser, false};
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  XML_SetCommentHandler(parser, on_comment);
  XML_SetProcessingInstructionHandler(parser, on_instruction);
  XML_SetXmlDeclHandler(parser, on_declaration);
  XML_SetStartDoctypeDeclHandler(parser, on_doctype);
  XML_SetStartCdataSectionHandler(parser, on_cdata);
  // Fed as not final: the window is a prefix, and what is cut off at its end is no error.
  const XML_Status status = XML_Parse(parser, window.data(), static_cast<int>(window.size()), XML_FALSE);
  XML_ParserFree(parser);
  return status != XML_STATUS_ERROR && state.seen;
}

namespace {

// A claim needs a closing tag in the window.
constexpr std::string_view kDetectWords[] = {"</"};

}  // namespace

std::span<const std::string_view> XmlHtmlPlugin::detect_words() const { return kDetectWords; }

namespace {

// Detection read the whole slice as markup: compress need not read it again.
struct ReadAsMarkup final : DetectNote {};

}  // namespace

namespace {

// Whether the text holds an end tag's opening "</". A large input is searched in line-aligned
// parts side by side on the pool (an occurrence holds no line feed, so it lies whole in one
// part): most inputs hold none, and the search reads all of them, which on one thread held up
// the checks that run beside it.
bool holds_end_tag(std::string_view text) {
  // Below this a part would take less time to search than to hand to a thread.
  constexpr std::size_t kPartedBytes = std::size_t{1} << 20;
  WorkerPool& pool = WorkerPool::global();
  if (text.size() < kPartedBytes || pool.thread_count() < 2) return text.find("</") != std::string_view::npos;
  const std::vector<std::string_view> parts = line_aligned_parts(text, pool.thread_count());
  std::vector<std::uint8_t> found(parts.size(), 0);
  pool.for_each_index(parts.size(),
                      [&](std::size_t i) { found[i] = parts[i].find("</") != std::string_view::npos ? 1 : 0; });
  return std::find(found.begin(), found.end(), std::uint8_t{1}) != found.end();
}

}  // namespace

bool XmlHtmlPlugin::declines_input(std::string_view text) const {
  // Without an end tag no slice of the input is claimed, and the input need not be read.
  return holds_end_tag(text) && !text_lies_in_elements(text);
}

std::optional<std::uint32_t> XmlHtmlPlugin::input_marks(std::string_view part) const {
  return part.find("</") != std::string_view::npos ? 1u : 0u;
}

bool XmlHtmlPlugin::declines_marked_input(std::string_view text, std::uint32_t marks) const {
  return (marks & 1u) != 0 && !text_lies_in_elements(text);
}

Detection XmlHtmlPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  const std::string_view window =
      text.substr(0, unicode::floor_char_boundary(text, std::min(text.size(), kWindowBytes)));
  // The closing-tag search first: most text has none, and it stops there.
  if (window.find("</") == std::string_view::npos) return {false, 0.8f};
  const auto opens = std::count(window.begin(), window.end(), '<');
  const auto closes = std::count(window.begin(), window.end(), '>');
  if (opens < 2 || closes < 2) return {false, 0.8f};
  if (!first_event_reads(window)) return {false, 0.8f};
  // A log that quotes a page or a configuration (wget's "Skipping 153 bytes of body: [<html>",
  // Maven's "[DEBUG] Configuration: <?xml ...") opens like markup too, but its own lines lie
  // outside every element: the squeeze would join the quoted lines onto the log's.
  if (!text_lies_in_elements(text)) return {false, 0.8f};
  return {true, 0.8f, std::make_unique<ReadAsMarkup>()};
}

std::string XmlHtmlPlugin::squeeze_between_tags(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t gt = text.find('>'); gt != std::string_view::npos; gt = text.find('>', gt + 1)) {
    std::size_t i = gt + 1;
    while (i < text.size()) {
      std::size_t next = i;
      if (!unicode::is_white_space(unicode::decode_utf8(text, next))) break;
      i = next;
    }
    if (i == gt + 1 || i >= text.size() || text[i] != '<') continue;
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(copied, gt + 1 - copied));
    copied = i;
    gt = i - 1;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

CompressResult XmlHtmlPlugin::compress(const Slice& slice, const CompressContext& context) const {
  const std::string_view text = slice.view();
  // The squeeze is not restored: only markup gets it, and any other text stays as written.
  const bool markup =
      dynamic_cast<const ReadAsMarkup*>(context.note) != nullptr || text_lies_in_elements(text);
  // Never longer than the input, so no length comparison is needed.
  return document_common::text_result(text, markup ? squeeze_between_tags(text) : std::string(text), kName);
}

std::string XmlHtmlPlugin::decompress(std::string text, const RestoreContext&) const { return text; }

}  // namespace vantrel::plugins
