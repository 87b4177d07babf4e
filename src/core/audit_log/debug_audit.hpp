#pragma once

// The compression audit log: one JSON object per compression run, appended as one line to a
// file. It records what went in, what came out and which plugins acted; every recorded text
// passes through the run's secret guard first. Only a pipeline whose configuration names an audit
// file writes it; the module functions never name one.

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/document.hpp"
#include "core/plugin_interface/secret_guard.hpp"
#include "core/plugin_dispatcher/plugin_dispatcher.hpp"
#include "core/utils/result.hpp"

namespace vantrel {

// Who asked for the run; each value written as a string or null.
struct DebugAuditAttribution {
  std::optional<std::string> client_app;
  std::optional<std::string> gateway_kind;
  std::optional<std::string> endpoint_class;
  std::optional<std::string> model_family;
  std::optional<std::string> requested_model;
  std::optional<std::string> resolved_model;
  // Written as "md5:" and the digest of the value, never as the value.
  std::optional<std::string> provider_id_hash;
  std::optional<std::string> config_fingerprint;
  std::optional<std::string> ruleset_revision;
  std::optional<std::string> reviewer_model_id;
};

// Why a record could not be written: the operating system's error, or invalid data.
struct AuditWriteError {
  int os_error = 0;     // 0 for a reason of our own
  std::string message;  // the system's text for os_error, or our reason
};

inline constexpr std::uint8_t kAuditSchemaVersion = 4;

// Appends one record for a run to the file at `audit_path`, creating the file and its missing
// parent directories (with the process mask). `source_path` is the raw bytes of the source's
// path, if the text came from a file. Every recorded text goes through `guard` first. Part of a
// record may stay in the file when a write fails.
Result<Unit, AuditWriteError> write_compression_event(
    std::string_view audit_path, std::optional<std::string_view> source_path, std::string_view input,
    const CompressionOutput& output, const DebugAuditAttribution& attribution,
    std::vector<PluginAuditDescriptor> plugin_chain, std::vector<PluginAuditEffect> effects,
    absl::flat_hash_map<std::string, std::uint64_t> fallback_counts, std::uint64_t ansi_bytes_removed,
    const SecretGuard& guard);

// "md5:" and the lower-case hex MD5 of the descriptors' "{id}@{priority}" texts joined by "|".
std::string plugin_chain_fingerprint(const std::vector<PluginAuditDescriptor>& plugin_chain);

// The share (0 to 1) of the input that plugins which changed their slices covered; the plain-text
// fallback does not count.
float audit_coverage(const std::vector<PluginAuditEffect>& effects, std::uint64_t input_bytes);

// The output's metadata computed again from its tokens and the input length.
CompressionMetadata audit_metadata(const CompressionOutput& output, std::uint64_t input_bytes);

// The record as one line, "\n" included; the error when the redacted token array is no longer
// valid JSON.
Result<std::string, AuditWriteError> audit_record(
    std::optional<std::string_view> source_path, std::string_view input, const CompressionOutput& output,
    const DebugAuditAttribution& attribution, const std::vector<PluginAuditDescriptor>& plugin_chain,
    const std::vector<PluginAuditEffect>& effects,
    const absl::flat_hash_map<std::string, std::uint64_t>& fallback_counts, std::uint64_t ansi_bytes_removed,
    const SecretGuard& guard);

}  // namespace vantrel
