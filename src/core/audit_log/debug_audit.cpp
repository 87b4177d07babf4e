/*
 * Builds the compression audit record and appends it to the audit file. audit_record writes one
 * JSON line by hand from the run's input, its tokens, the attribution, the plugin chain, the
 * plugin effects and the fallback counts; write_compression_event then appends that line. The
 * input, the source path, the attribution values except the provider id, and the token array as a
 * whole pass through the secret guard. The token array is then checked to still be one JSON value.
 * Metadata and coverage are computed again here, and the chain is summed up as an MD5 fingerprint.
 */
#include <md5.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "core/plugin_interface/plugin.hpp"
#include "core/plugin_interface/secret_guard.hpp"
#include "core/document/serialize.hpp"
#include "core/audit_log/debug_audit.hpp"
#include "core/strict_json/reader.hpp"
#include "core/strict_json/writer.hpp"
#include "core/utils/file.hpp"
#include "utils/unicode.hpp"

namespace vantrel {

namespace {

// This is the largest piece handed to one write call. A 20000-byte record goes out as 8192, 8192
// and 3616 bytes when each write takes all it is given.
constexpr std::size_t kWriteBuffer = 8192;

// The lower-case hexadecimal MD5 digest of the bytes.
std::string md5_hex(std::string_view data) {
  // MD5Data puts the hex digits and a closing NUL into this buffer. The string keeps the 2 *
  // MD5_DIGEST_LENGTH digits and leaves out the NUL.
  char digest[MD5_DIGEST_STRING_LENGTH];
  MD5Data(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), digest);
  return std::string(digest, 2 * MD5_DIGEST_LENGTH);
}

AuditWriteError os_error(int err) { return AuditWriteError{err, std::system_category().message(err)}; }

void write_optional_string(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    json::write_string(out, *value);
  } else {
    out.append("null");
  }
}

// The text with its secrets replaced, or the text itself when it holds none.
std::string redacted_text(const SecretGuard& guard, std::string_view text) {
  // An empty result from redact means the text is kept as it is.
  if (auto out = guard.redact(text)) return std::move(*out);
  return std::string(text);
}

void write_attribution(std::string& out, const DebugAuditAttribution& a, const SecretGuard& guard) {
  // An absent value stays absent and is written as null; a present value is redacted on its own.
  const auto redacted = [&](const std::optional<std::string>& v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    return redacted_text(guard, *v);
  };
  const std::pair<std::string_view, std::optional<std::string>> members[] = {
      {"client_app", redacted(a.client_app)},
      {"gateway_kind", redacted(a.gateway_kind)},
      {"endpoint_class", redacted(a.endpoint_class)},
      {"model_family", redacted(a.model_family)},
      {"requested_model", redacted(a.requested_model)},
      {"resolved_model", redacted(a.resolved_model)},
      // Hashed as given: the digest is what identifies the provider without naming it.
      {"provider_id_hash",
       a.provider_id_hash ? std::optional<std::string>("md5:" + md5_hex(*a.provider_id_hash)) : std::nullopt},
      {"config_fingerprint", redacted(a.config_fingerprint)},
      {"ruleset_revision", redacted(a.ruleset_revision)},
      {"reviewer_model_id", redacted(a.reviewer_model_id)},
  };
  // Members go out in the fixed order of the array above. Every key is present, with null for an
  // absent value.
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out.push_back(',');
    first = false;
    json::write_string(out, key);
    out.push_back(':');
    write_optional_string(out, value);
  }
  out.push_back('}');
}

void write_descriptor(std::string& out, const PluginAuditDescriptor& d) {
  out.append("{\"plugin_id\":");
  json::write_string(out, d.plugin_id);
  out.append(",\"priority\":");
  json::write_u64(out, d.priority);
  out.push_back('}');
}

// Keys go out in a fixed order, and the plugin id is written as given, without redaction.
void write_effect(std::string& out, const PluginAuditEffect& e) {
  out.append("{\"plugin_id\":");
  json::write_string(out, e.plugin_id);
  out.append(",\"priority\":");
  json::write_u64(out, e.priority);
  out.append(",\"invocation_count\":");
  json::write_u64(out, e.invocation_count);
  out.append(",\"input_bytes\":");
  json::write_u64(out, e.input_bytes);
  out.append(",\"output_estimated_bytes\":");
  json::write_u64(out, e.output_estimated_bytes);
  out.append(",\"changed\":");
  out.append(e.changed ? "true" : "false");
  out.push_back('}');
}

// Whether `text` is exactly one JSON value; the reader's error otherwise.
std::optional<json::ReadError> json_error(std::string_view text) {
  return json::run_reader(text, [](json::Reader& r) {
    r.skip_value();
    r.finish();
  });
}

Result<Unit, AuditWriteError> append_record(const std::filesystem::path& path, std::string_view record) {
  std::error_code ec;
  // A bare file name has an empty parent, and then no directory is made.
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    // Missing ancestors are made with 0777 before the process mask.
    std::filesystem::create_directories(parent, ec);
    if (ec) return make_err(AuditWriteError{ec.value(), ec.message()});
  }
  // 0666 is the mode a new file gets; as the header states, the process mask applies to it.
  auto opened = open_regular_file_for_append(path, 0666);
  if (!opened) return make_err(AuditWriteError{opened.error().os_error, opened.error().message});
  const int fd = *opened;
  // Closes the descriptor on every return below, whether it succeeds or fails.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Written in pieces of the buffer's size; what is written stays even when a later piece fails.
  std::size_t off = 0;
  while (off < record.size()) {
    const std::size_t want = std::min(kWriteBuffer, record.size() - off);
    const ssize_t n = ::write(fd, record.data() + off, want);
    if (n < 0) {
      // A write interrupted by a signal is tried again at the same offset.
      if (errno == EINTR) continue;
      return make_err(os_error(errno));
    }
    // A write that takes no bytes would loop forever, so it is reported as EIO.
    if (n == 0) return make_err(os_error(EIO));
    // A short write moves the offset by what it took, so the next piece starts there.
    off += static_cast<std::size_t>(n);
  }
  return Unit{};
}

}  // namespace

// Example: ids a and b with priorities 10 and 5 are joined as "a@10|b@5" before hashing. An empty
// chain hashes the empty string.
std::string plugin_chain_fingerprint(const std::vector<PluginAuditDescriptor>& plugin_chain) {
  std::string joined;
  for (std::size_t i = 0; i < plugin_chain.size(); ++i) {
    if (i > 0) joined.push_back('|');
    joined += plugin_chain[i].plugin_id;
    joined.push_back('@');
    joined += std::to_string(plugin_chain[i].priority);
  }
  return "md5:" + md5_hex(joined);
}

float audit_coverage(const std::vector<PluginAuditEffect>& effects, std::uint64_t input_bytes) {
  // An empty input covers nothing, and returning 0 here also avoids dividing by zero.
  if (input_bytes == 0) return 0.0f;
  // What the catch-all changed is no format recognised.
  const std::string_view catch_all = plugin_with_role(PluginRole::CatchAll);
  std::uint64_t covered = 0;
  for (const PluginAuditEffect& e : effects) {
    // Each changed effect counts its whole input_bytes. Effects of 300 and 200 bytes over a
    // 400-byte input sum to 500, which the clamp brings down to 400, so coverage is 1.0.
    if (e.changed && e.plugin_id != catch_all) covered += e.input_bytes;
  }
  covered = std::min(covered, input_bytes);
  return static_cast<float>(covered) / static_cast<float>(input_bytes);
}

CompressionMetadata audit_metadata(const CompressionOutput& output, std::uint64_t input_bytes) {
  CompressionMetadata m;
  for (const Token& t : output.tokens) {
    m.compressed_size += token_size(t);
    m.compressed_tokens += token_estimate(t);
  }
  m.original_size = input_bytes;
  // The input's tokens are estimated as one per four bytes, rounded down, so 10 bytes count as 2.
  m.original_tokens = input_bytes / 4;
  // Savings stop at 0, instead of wrapping round, when the output estimate is the larger.
  m.token_savings = m.original_tokens > m.compressed_tokens ? m.original_tokens - m.compressed_tokens : 0;
  // A zero denominator gives a ratio of 1. Inputs of 1 to 3 bytes reach that case for the token
  // ratio only.
  m.compression_ratio =
      input_bytes == 0 ? 1.0f : static_cast<float>(m.compressed_size) / static_cast<float>(input_bytes);
  m.token_ratio = m.original_tokens == 0
                      ? 1.0f
                      : static_cast<float>(m.compressed_tokens) / static_cast<float>(m.original_tokens);
  m.slice_count = output.metadata.slice_count;
  m.processing_time_ms = output.metadata.processing_time_ms;
  m.order_info = output.metadata.order_info;
  m.base_timestamp = output.metadata.base_timestamp;
  return m;
}

Result<std::string, AuditWriteError> audit_record(
    std::optional<std::string_view> source_path, std::string_view input, const CompressionOutput& output,
    const DebugAuditAttribution& attribution, const std::vector<PluginAuditDescriptor>& plugin_chain,
    const std::vector<PluginAuditEffect>& effects,
    const absl::flat_hash_map<std::string, std::uint64_t>& fallback_counts,
    std::uint64_t ansi_bytes_removed, const SecretGuard& guard) {
  std::string tokens;
  tokens.push_back('[');
  for (const Token& t : output.tokens) {
    // Each token is written written_elements(t) times, so a token with a count of 0 leaves no
    // trace. A comma goes before every element but the first; the array holding more than its '['
    // shows one is already there.
    for (std::uint32_t k = 0, n = written_elements(t); k < n; ++k) {
      if (tokens.size() > 1) tokens.push_back(',');
      write_token(tokens, t);
    }
  }
  tokens.push_back(']');
  // Redacted as one text: the result must still be one JSON value.
  std::string redacted_tokens = redacted_text(guard, tokens);
  // Redaction can cut into JSON syntax, so the array is read again. When it no longer parses, the
  // record is refused with EINVAL and the reader's message, before anything reaches the file.
  if (auto err = json_error(redacted_tokens)) {
    return make_err(AuditWriteError{EINVAL, err->to_string()});
  }

  std::string out;
  out.reserve(input.size() + redacted_tokens.size() + 1024);
  out.append("{\"schema_version\":");
  json::write_u64(out, kAuditSchemaVersion);
  out.append(",\"event\":\"compression\",\"source_kind\":");
  out.append(source_path ? "\"file\"" : "\"text\"");
  out.append(",\"source_path_redacted\":");
  if (source_path) {
    json::write_string(out, redacted_text(guard, unicode::from_utf8_lossy(*source_path)));
  } else {
    out.append("null");
  }
  out.append(",\"input_bytes\":");
  json::write_u64(out, input.size());
  out.append(",\"input_redacted\":");
  json::write_string(out, redacted_text(guard, input));
  out.append(",\"compressed_tokens\":");
  out.append(redacted_tokens);
  out.append(",\"compression_metadata\":");
  write_metadata(out, audit_metadata(output, input.size()));
  out.append(",\"attribution\":");
  write_attribution(out, attribution, guard);
  out.append(",\"plugin_chain\":[");
  for (std::size_t i = 0; i < plugin_chain.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_descriptor(out, plugin_chain[i]);
  }
  out.append("],\"plugin_chain_fingerprint\":");
  json::write_string(out, plugin_chain_fingerprint(plugin_chain));
  out.append(",\"plugin_effects\":[");
  for (std::size_t i = 0; i < effects.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_effect(out, effects[i]);
  }
  out.append("],\"plugin_fallback\":{");
  // The counts come from a hash map; byte order of the names keeps records comparable.
  std::vector<std::pair<std::string_view, std::uint64_t>> fallbacks(fallback_counts.begin(),
                                                                    fallback_counts.end());
  // Pairs sort by name first. Names are unique keys of the map, so the counts never decide the
  // order.
  std::sort(fallbacks.begin(), fallbacks.end());
  for (std::size_t i = 0; i < fallbacks.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::write_string(out, fallbacks[i].first);
    out.push_back(':');
    json::write_u64(out, fallbacks[i].second);
  }
  out.append("},\"ansi_strip_bytes_removed\":");
  json::write_u64(out, ansi_bytes_removed);
  out.append(",\"coverage\":");
  json::write_f32(out, audit_coverage(effects, input.size()));
  out.append("}\n");
  return out;
}

Result<Unit, AuditWriteError> write_compression_event(
    std::string_view audit_path, std::optional<std::string_view> source_path, std::string_view input,
    const CompressionOutput& output, const DebugAuditAttribution& attribution,
    std::vector<PluginAuditDescriptor> plugin_chain, std::vector<PluginAuditEffect> effects,
    absl::flat_hash_map<std::string, std::uint64_t> fallback_counts, std::uint64_t ansi_bytes_removed,
    const SecretGuard& guard) {
  // The vectors and the map arrive by value and are passed on by reference. A record that fails to
  // build returns before any directory or file is touched.
  auto record = audit_record(source_path, input, output, attribution, plugin_chain, effects, fallback_counts,
                             ansi_bytes_removed, guard);
  if (!record) return make_err(std::move(record).error());
  return append_record(std::filesystem::path(std::string(audit_path)), *record);
}

}  // namespace vantrel
