#pragma once

// The in-memory input of one run, read as lines or cut into chunks at line boundaries.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/cow_str.hpp"

namespace vantrel {

enum class StreamErrorKind {
  Io,
  Utf8,
  BinaryDetected,
  InvalidPath,
  UnsupportedEncoding,
  LineTooLong,
  InvalidArgument
};

// Only Io and Utf8 carry a payload (the error's own text); the others ignore it.
struct StreamError {
  StreamErrorKind kind;
  std::string payload;
};

std::string to_string(const StreamError& e);

// One input line or one chunk. `text` borrows from the reader that produced it whenever the
// bytes are valid UTF-8; holders that build inputs from lines of their own may own it instead.
struct SliceInput {
  CowStr text;
  std::uint64_t byte_offset = 0;        // of the piece's first byte in the reader's text
  std::uint64_t line_number = 1;        // of the piece's first line, counting from 1
  const std::string* source = nullptr;  // the reader's source description; null for in-memory text
};

// Reads lines forward. Borrows the reader's text: must not outlive the reader.
class LineIterator {
 public:
  LineIterator(std::string_view text, bool valid_utf8, const std::string* source) noexcept
      : text_(text), valid_utf8_(valid_utf8), source_(source) {}

  // The next line without its "\n" (a "\r" before it stays), or nothing at the end of the text.
  std::optional<SliceInput> next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint64_t next_line_ = 1;
  bool valid_utf8_;
  // Set once a search finds no "\n" in the rest of the text.
  bool no_more_lf_ = false;
  const std::string* source_;
};

// Whether a text is yet to be checked for well-formed UTF-8, or is known to be (text its caller
// encoded from characters, such as a Python str's).
enum class Utf8Input { Unchecked, Valid };

class StreamReader {
 public:
  static StreamReader from_str_owned(std::string text);
  // Reads text that the caller keeps alive and unchanged for the reader's whole life; spares a
  // copy of the whole input, which matters for inputs of many megabytes. With Utf8Input::Valid
  // the caller vouches that the text is well-formed UTF-8 (it encoded it itself), and the pass
  // that checks it is skipped.
  static StreamReader from_str_borrowed(std::string_view text, Utf8Input utf8 = Utf8Input::Unchecked);

  // Size of the text in bytes.
  std::size_t size() const noexcept { return text_.size(); }
  std::string_view text() const noexcept { return text_; }
  const std::string* source() const noexcept { return source_ ? &*source_ : nullptr; }

  // Lines and chunks borrow the reader's text, so they cannot be taken from a temporary reader.
  LineIterator iter_lines() const&;
  LineIterator iter_lines() const&& = delete;

  // Chunks of roughly size / workers bytes (held between 256 KiB and 5 MiB), each ending just
  // after a "\n" except the last; indented continuation lines stay with the chunk before them.
  std::vector<SliceInput> split_for_parallel(std::size_t workers) const&;
  std::vector<SliceInput> split_for_parallel(std::size_t workers) const&& = delete;
  // The same cut with chunks of `chunk_bytes` (at least 1): the cut points depend on the text
  // alone, not on the processors at hand.
  std::vector<SliceInput> split_fixed(std::size_t chunk_bytes) const&;
  std::vector<SliceInput> split_fixed(std::size_t chunk_bytes) const&& = delete;
  // split_fixed's cut with every chunk's line_number left at 1, for a caller that counts each
  // chunk's line feeds on threads of its own (line_feeds_in) and numbers them (number_chunks).
  std::vector<SliceInput> cut_fixed(std::size_t chunk_bytes) const&;
  std::vector<SliceInput> cut_fixed(std::size_t chunk_bytes) const&& = delete;
  // The line feeds in `text`.
  static std::uint64_t line_feeds_in(std::string_view text) noexcept;
  // Each chunk's line_number, from `line_feeds[i]`, the line feeds in the reader's text from
  // chunk i's first byte to chunk i + 1's (the last chunk's count is not read).
  static void number_chunks(std::vector<SliceInput>& chunks, const std::vector<std::uint64_t>& line_feeds) noexcept;

 private:
  StreamReader(std::string text);
  StreamReader(std::string_view borrowed, Utf8Input utf8);

  // An owned text is held behind a pointer so that moving the reader keeps views into a short
  // text valid; `text_` views either it or the caller's text.
  std::unique_ptr<const std::string> owned_;
  std::string_view text_;
  std::optional<std::string> source_;
  bool valid_utf8_ = true;
};

inline constexpr std::size_t kMinParallelChunkBytes = 262144;
inline constexpr std::size_t kMaxParallelChunkBytes = 5242880;
// From this size on, split_for_parallel counts the chunks' lines on the worker pool.
inline constexpr std::size_t kParallelLineCountBytes = 4194304;

}  // namespace vantrel
