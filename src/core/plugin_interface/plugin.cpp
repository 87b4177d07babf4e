#include "core/plugin_interface/plugin.hpp"

#include <array>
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

std::string_view to_string(ParseReason reason) {
  switch (reason) {
    case ParseReason::PluginMatch:
      return "plugin_match";
    case ParseReason::StickyPlugin:
      return "sticky_plugin";
    case ParseReason::QuickSkipNoKeyword:
      return "quick_skip_no_keyword";
    case ParseReason::PluginFailed:
      return "plugin_failed";
    case ParseReason::NoPluginCandidate:
      return "no_plugin_candidate";
  }
  return "plugin_match";
}

namespace {

// Every note of the size of one block or less gets a whole block, so that any kept block serves
// any note. Kept blocks never number more than kKeptNoteBlocks a thread, whatever the input.
constexpr std::size_t kNoteBlock = 64;
constexpr std::size_t kKeptNoteBlocks = 4;

// Blocks go back by the unsized forms of delete: not every compiler turns sized deallocation on.
struct KeptNoteBlocks {
  std::array<void*, kKeptNoteBlocks> blocks{};
  std::size_t count = 0;
  ~KeptNoteBlocks() {
    for (std::size_t i = 0; i < count; ++i) ::operator delete(blocks[i]);
    count = 0;
  }
};

thread_local KeptNoteBlocks t_note_blocks;

}  // namespace

void* DetectNote::operator new(std::size_t size) {
  if (size > kNoteBlock) return ::operator new(size);
  KeptNoteBlocks& kept = t_note_blocks;
  if (kept.count != 0) return kept.blocks[--kept.count];
  return ::operator new(kNoteBlock);
}

void DetectNote::operator delete(void* p, std::size_t size) noexcept {
  if (size > kNoteBlock) {
    ::operator delete(p);
    return;
  }
  KeptNoteBlocks& kept = t_note_blocks;
  if (kept.count < kKeptNoteBlocks) {
    kept.blocks[kept.count++] = p;
    return;
  }
  ::operator delete(p);
}

void* DetectNote::operator new(std::size_t size, std::align_val_t align) { return ::operator new(size, align); }

void DetectNote::operator delete(void* p, std::size_t, std::align_val_t align) noexcept {
  ::operator delete(p, align);
}

CompressResult with_parse_tier(CompressResult result, ParseTier tier, ParseReason reason) {
  result.parse = ParseOutcome{tier, reason};
  return result;
}

std::array<std::string_view, kPluginRoles> plugins_by_role() noexcept {
  std::array<std::string_view, kPluginRoles> by_role{};
  for (const RegisteredFacts& plugin : registered_plugin_facts()) {
    const auto at = static_cast<std::size_t>(plugin.facts.role);
    if (plugin.facts.role != PluginRole::None && at < by_role.size() && by_role[at].empty()) by_role[at] = plugin.name;
  }
  return by_role;
}

}  // namespace vantrel
