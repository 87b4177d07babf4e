/*
 * Helpers for the structured-document plugins: finding the closing line end, finding and restoring
 * "$M"/"$P" references through a RecordResolver, JSON-escaping a string without its quotes,
 * wrapping output as one text token, and checking for tag lines. restore_token_end gives
 * append_restored its reference bounds. Both tag checks run a cheap search of the whole text first
 * and only then compare line by line.
 */
#include "plugins/common/document_common.hpp"

#include "core/rehydration_pipeline/restore_allowance.hpp"
#include "core/strict_json/writer.hpp"
#include "core/utils/lines.hpp"
#include "plugins/common/record_resolver.hpp"

namespace vantrel::plugins::document_common {

std::string_view final_line_end(std::string_view text) noexcept {
  if (text.ends_with("\r\n")) return "\r\n";
  if (text.ends_with('\n')) return "\n";
  return "";
}

std::size_t restore_token_end(std::string_view text, std::size_t pos) noexcept {
  // At least one byte must follow the letter, so "$M" at the very end of the text gives 0.
  if (pos + 2 >= text.size() || text[pos] != '$' || (text[pos + 1] != 'M' && text[pos + 1] != 'P')) return 0;
  std::size_t i = pos + 2;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  // A reference ends where the final pass ends it: "$P1PORT" is one word, not "$P1" and "PORT".
  if (i == pos + 2 || reference_run_end(text, pos) != i) return 0;
  return i;
}

void append_restored(std::string& out, std::string_view text, RecordResolver& references) {
  // copied marks where the not-yet-copied text starts; references that do not resolve stay inside
  // that span and are copied as written.
  std::size_t copied = 0;
  for (std::size_t pos = text.find('$'); pos != std::string_view::npos; pos = text.find('$', pos + 1)) {
    const std::size_t end = restore_token_end(text, pos);
    if (end == 0) continue;
    if (const std::string* value = references.resolve_flat(text.substr(pos, end - pos))) {
      out.append(text.substr(copied, pos - copied));
      out += *value;
      copied = end;
    }
    // The next find starts at end, past the reference's digits. For "a$M3b" with "$M3" resolving
    // to "x": end is 4, so the output is "a", then "x", then the tail "b", giving "axb".
    pos = end - 1;
  }
  out.append(text.substr(copied));
}

std::string json_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  json::write_string(out, text);
  // write_string adds the surrounding quotes, which is why two bytes are reserved and then cut off
  // here.
  return out.substr(1, out.size() - 2);
}

CompressResult text_result(std::string_view slice_text, std::string out, std::string_view plugin) {
  CompressResult result;
  if (out == slice_text) {
    // An unchanged output borrows the slice instead of copying it.
    result.tokens.push_back(Token::make_text(CowStr::borrowed(slice_text)));
  } else {
    result.tokens.push_back(Token::make_text(CowStr::owned(std::move(out))));
  }
  result.plugin = std::string(plugin);
  return result;
}

bool has_tag_line(std::string_view text, std::string_view tag_line, RestoreAllowance* restore) {
  if (RestoreAllowance::find_tag(restore, text, tag_line) == std::string_view::npos) return false;
  return for_each_line(text, [&](std::string_view line) { return line == tag_line; });
}

}  // namespace vantrel::plugins::document_common

namespace vantrel::plugins::document_common {

bool holds_record_tag_line(std::string_view body) {
  if (body.find("$JSON|") == std::string_view::npos && body.find("$YAML|") == std::string_view::npos &&
      body.find("$TOML|") == std::string_view::npos) {
    return false;
  }
  return for_each_line(body, [](std::string_view line) {
    // "$JSON|" only has to open the line, while "$YAML|" and "$TOML|" must be the whole line.
    return line.starts_with("$JSON|") || line == "$YAML|" || line == "$TOML|";
  });
}

}  // namespace vantrel::plugins::document_common
