#pragma once

// The "kubernetes_docker" plugin, made for what container tools print: `docker ps` tables,
// docker build output, kubectl output, pod and container logs, and log lines written as JSON
// objects. It summarises nothing: JSON log lines give way to their message, namespace/pod names
// and container ids become dictionary references, and every other character stays. A JSON line
// whose only error, fatal or panic word sits outside its message stays whole, so that the
// reader still sees which lines failed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_interface/plugin.hpp"
#include "core/utils/regex.hpp"

namespace vantrel::plugins {

class KubernetesDockerPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "kubernetes_docker";
  static constexpr std::uint8_t kPriority = 130;
  static constexpr CategoryClaim kCategories[] = {{"docker_k8s"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};

  KubernetesDockerPlugin();

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  bool has_byte_test() const override { return true; }
  // The ways to a claim that no word shows: compose's bars after its containers' names, and
  // those through a "/" (a pod's generated name after its namespace, a build step's "Step 2/5",
  // "docker.io/", a kubectl resource: "service/web"). True where one of them may stand.
  bool may_claim_without_words(std::string_view text) const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;
  // Container ids and IPv4 addresses masked as "[ID]" and "[IP]".
  std::string normalize(std::string_view text) const override;

  // The line a container runtime or a log shipper wrapped in a JSON record: the non-empty string
  // of its one "log" or "message" key, where every other key is one of the envelope's and one of
  // them names a container ("stream", "kubernetes", ...). Nothing for any other object: an
  // application's own JSON log holds its level, time and fields as content.
  static std::optional<std::string> message_field_of_json(std::string_view object_text);
  // Whether the (lower-cased) text shows a docker build or compose run / a kubectl rollout.
  static bool is_docker_ci_output(std::string_view lower);
  static bool is_kubernetes_ci_output(std::string_view lower);
  // Whether the text holds a container id as the pattern "\b[0-9a-f]{12,64}\b" finds one.
  static bool has_container_id(std::string_view text) noexcept;

  bool tokenize_pods() const noexcept { return tokenize_pods_; }
  bool tokenize_container_ids() const noexcept { return tokenize_container_ids_; }
  bool unwrap_json_messages() const noexcept { return unwrap_json_messages_; }

 private:
  std::string unwrap_messages(std::string_view text) const;

  bool tokenize_pods_ = true;
  bool tokenize_container_ids_ = true;
  bool unwrap_json_messages_ = true;
  // Shared handles on the process-wide compiled patterns.
  Regex pod_re_;
  Regex docker_id_re_;
  Regex docker_step_re_;
};

}  // namespace vantrel::plugins
