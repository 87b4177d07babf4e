#pragma once

// The handle on the run's dictionary that plugins receive. Unbound, every registration hands
// its input back, so a plugin behaves the same, minus the references, without a dictionary.

#include <absl/functional/function_ref.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/dictionary/dictionary_manager.hpp"

namespace vantrel {

class DictionaryEngine {
 public:
  DictionaryEngine() = default;

  static DictionaryEngine with_manager(std::shared_ptr<DictionaryManager> manager);

  const std::shared_ptr<DictionaryManager>& manager() const noexcept { return manager_; }
  bool is_bound() const noexcept { return manager_ != nullptr; }

  std::string add_package(std::string_view text) const;
  std::string add_macro(std::string_view text) const;
  // The readable path token of the path, or the path itself when unbound.
  std::string add_path_layered(std::string_view path) const;
  // A short skeleton ("first/.../last") of the path behind a "$P" reference, or the input.
  std::string skeletonize_path(std::string_view reference) const;

 private:
  std::shared_ptr<DictionaryManager> manager_;
};

// The path written as the reference of its directory part, its last separator and its file
// name ('$P4/main.c'), so that the file name stays visible.
std::string to_readable_path_token(DictionaryManager& manager, std::string_view path);
// The same with the dictionary's path registration (DictionaryManager::get_or_add_path)
// supplied by the caller, which may answer from a memo of its own. A path longer than
// kMaxReferencedPathBytes stays as it is: no file system names such a path, a reference would
// save the reader nothing, and its value would be held in the run's dictionary even when the
// form that asked for it is set aside.
inline constexpr std::size_t kMaxReferencedPathBytes = 64 * 1024;
// The part of a path that its readable token refers to (the directory of '/a/b/main.c', the
// whole of '/usr' or 'dir/'), or nothing when the path stays as written.
std::optional<std::string_view> referenced_directory(std::string_view path) noexcept;
std::string to_readable_path_token(std::string_view path,
                                   absl::FunctionRef<std::string(std::string_view)> get_or_add_path);

// Whether a value used `uses` times in place of a reference pays for its dictionary entry in
// model tokens (the reference reads as about two).
bool reference_pays(std::string_view value, std::size_t uses) noexcept;

// The text with the head of each line (its first `head_length(line)` bytes) written as a macro
// reference wherever the same head stands often enough in the text for its uses to pay for the
// entry. A head is taken only where a space, a tab or the line end follows it, so that nothing
// can run on from the reference, and never with a "$" in it. Line ends and every other byte stay.
std::string reference_repeated_heads(std::string_view text, const DictionaryEngine& engine,
                                     absl::FunctionRef<std::size_t(std::string_view line)> head_length);

// The text with each word (a run of bytes other than spaces and tabs, between line bounds,
// spaces and tabs) written as a macro reference wherever the same word stands often enough for
// its uses to pay for the entry. A word with a "$" in it stays, so that no reference is read
// into it or made of it. Line ends, spaces and every other byte stay.
std::string reference_repeated_words(std::string_view text, const DictionaryEngine& engine);
// The same, where the words that start in each line's first `kept_head(line)` bytes stay as
// written and count for nothing.
std::string reference_repeated_words(std::string_view text, const DictionaryEngine& engine,
                                     absl::FunctionRef<std::size_t(std::string_view line)> kept_head);

}  // namespace vantrel
