/*
 * Turns package, macro and path texts into dictionary references through an optional shared
 * DictionaryManager, and returns each text unchanged when no manager is set. For a path, the
 * directory part is registered and the rest of the path is appended to that reference.
 * skeletonize_path goes the other way: it expands a path reference and shortens the result to its
 * first and last components.
 */
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/dictionary_engine/types.hpp"

namespace vantrel {

DictionaryEngine DictionaryEngine::with_manager(std::shared_ptr<DictionaryManager> manager) {
  DictionaryEngine engine;
  engine.manager_ = std::move(manager);
  return engine;
}

std::string DictionaryEngine::add_package(std::string_view text) const {
  return manager_ ? manager_->get_or_add_package(text) : std::string(text);
}

std::string DictionaryEngine::add_macro(std::string_view text) const {
  return manager_ ? manager_->get_or_add_macro(text) : std::string(text);
}

std::string DictionaryEngine::add_path_layered(std::string_view path) const {
  return manager_ ? to_readable_path_token(*manager_, path) : std::string(path);
}

std::string DictionaryEngine::skeletonize_path(std::string_view reference) const {
  // Accepts "$P" references but not "$PK", which is the package prefix.
  const bool path_reference = reference.size() >= 2 && reference.compare(0, 2, "$P") == 0 &&
                              (reference.size() == 2 || reference[2] != 'K');
  if (!path_reference || !manager_) return std::string(reference);
  std::optional<std::string> value = manager_->lookup_path(reference);
  if (!value) return std::string(reference);
  for (char& c : *value) {
    if (c == '\\') c = '/';
  }
  const std::string_view v(*value);
  const std::size_t first_end = v.find('/');
  const std::size_t last_start = v.rfind('/');
  // More than two pieces means at least two separators.
  if (first_end == std::string_view::npos || first_end == last_start) return std::string(reference);
  // Backslashes were turned into slashes above, so "src\lib\x.cpp" becomes "src/.../x.cpp"
  // (first_end 3, last_start 7).
  return fmt::format("{}/.../{}", v.substr(0, first_end), v.substr(last_start + 1));
}

std::string to_readable_path_token(DictionaryManager& manager, std::string_view path) {
  return to_readable_path_token(path, [&manager](std::string_view p) { return manager.get_or_add_path(p); });
}

std::optional<std::string_view> referenced_directory(std::string_view path) noexcept {
  // Rejects empty texts, texts that are already references and texts over kMaxReferencedPathBytes.
  if (path.empty() || path.front() == '$' || path.size() > kMaxReferencedPathBytes) return std::nullopt;
  // With a trailing separator the whole path is the directory, so nothing is appended.
  if (path.back() == '/' || path.back() == '\\') return path;
  const std::size_t sep = path.find_last_of("/\\");
  // With no separator, or only a leading one as in "/usr", the whole path is registered.
  if (sep == std::string_view::npos || sep == 0) return path;
  return path.substr(0, sep);
}

std::string to_readable_path_token(std::string_view path,
                                   absl::FunctionRef<std::string(std::string_view)> get_or_add_path) {
  const std::optional<std::string_view> directory = referenced_directory(path);
  if (!directory) return std::string(path);
  std::string token = get_or_add_path(*directory);
  // Re-attaches the remainder, e.g. "/c.h" of "a/b/c.h" after the token for "a/b".
  token.append(path.substr(directory->size()));
  return token;
}

}  // namespace vantrel
