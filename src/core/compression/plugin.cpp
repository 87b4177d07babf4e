#include "core/compression/plugin.hpp"

#include <cstring>

namespace vantrel {

std::string_view arena_copy(Arena& arena, std::string_view text) {
  // Never a null pointer, even for no bytes: the view becomes slice text, which plugins hand to
  // memchr and memcpy.
  if (text.empty()) return std::string_view("", 0);
  void* p = arena.allocate(text.size(), 1);
  std::memcpy(p, text.data(), text.size());
  return std::string_view(static_cast<const char*>(p), text.size());
}

std::string_view to_string(ParseTier tier) {
  switch (tier) {
    case ParseTier::Full: return "full";
    case ParseTier::Degraded: return "degraded";
    case ParseTier::Passthrough: return "passthrough";
  }
  return "full";
}

CompressResult with_parse_tier(CompressResult result, ParseTier tier, std::string_view reason) {
  auto map = result.metadata ? std::move(*result.metadata) : std::map<std::string, std::string>{};
  map["parse_tier"] = std::string(to_string(tier));
  map["parse_reason"] = std::string(reason);
  result.metadata = std::move(map);
  return result;
}

}  // namespace vantrel
