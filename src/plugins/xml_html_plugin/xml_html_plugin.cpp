#include <expat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "plugins/common/document_common.hpp"
#include "plugins/xml_html_plugin/xml_html_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

constexpr std::size_t kWindowBytes = 1000;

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

}  // namespace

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

Detection XmlHtmlPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  const std::string_view window =
      text.substr(0, unicode::floor_char_boundary(text, std::min(text.size(), kWindowBytes)));
  // The closing-tag search first: most text has none, and it stops there.
  if (window.find("</") == std::string_view::npos) return {false, 0.8f};
  const auto opens = std::count(window.begin(), window.end(), '<');
  const auto closes = std::count(window.begin(), window.end(), '>');
  if (opens < 2 || closes < 2) return {false, 0.8f};
  return {first_event_reads(window), 0.8f};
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

CompressResult XmlHtmlPlugin::compress(const Slice& slice, const CompressContext&) const {
  const std::string_view text = slice.view();
  // Never longer than the input, so no length comparison is needed.
  return document_common::text_result(text, squeeze_between_tags(text), kName);
}

std::string XmlHtmlPlugin::decompress(std::string text, const RestoreContext&) const { return text; }

}  // namespace vantrel::plugins
