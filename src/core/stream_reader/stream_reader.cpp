#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/tracing/diagnostics.hpp"
#include "core/tracing/observability.hpp"
#include "core/stream_reader/stream_reader.hpp"

#include "core/utils/cpu_features.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/worker_pool.hpp"
#include "utils/unicode.hpp"

namespace vantrel {

std::string to_string(const StreamError& e) {
  switch (e.kind) {
    case StreamErrorKind::Io:
      return "E_STREAM_IO:" + e.payload;
    case StreamErrorKind::Utf8:
      return "E_STREAM_UTF8:" + e.payload;
    case StreamErrorKind::BinaryDetected:
      return "E_STREAM_BINARY_DETECTED";
    case StreamErrorKind::InvalidPath:
      return "E_STREAM_INVALID_PATH";
    case StreamErrorKind::UnsupportedEncoding:
      return "E_STREAM_UNSUPPORTED_ENCODING";
    case StreamErrorKind::LineTooLong:
      return "E_STREAM_LINE_TOO_LONG";
    case StreamErrorKind::InvalidArgument:
      return "E_STREAM_INVALID_ARGUMENT";
  }
  return "E_STREAM_INVALID_ARGUMENT";
}

namespace {

// UTF-8 check of a large text, in parts on the worker pool. The parts are cut just after line
// feeds: a cut at an ASCII byte cannot split a well-formed sequence, and a sequence that runs
// into one is malformed in its part as it is in the whole text.
bool valid_utf8_whole(std::string_view s) {
  constexpr std::size_t kParallelBytes = std::size_t{4} << 20;
  WorkerPool& pool = WorkerPool::global();
  if (s.size() < kParallelBytes || pool.thread_count() < 2) return unicode::is_valid_utf8(s);
  const std::vector<std::string_view> pieces = line_aligned_parts(s, pool.thread_count() * 2);
  std::vector<char> valid(pieces.size(), 0);
  pool.for_each_index(valid.size(), [&](std::size_t i) { valid[i] = unicode::is_valid_utf8(pieces[i]); });
  return std::find(valid.begin(), valid.end(), 0) == valid.end();
}

std::string replace_invalid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t before = i;
    const char32_t cp = unicode::decode_utf8(s, i);
    if (cp == 0xFFFD && i - before != 3) {
      unicode::append_utf8(out, 0xFFFD);
    } else {
      out.append(s.data() + before, i - before);
    }
  }
  return out;
}

CowStr piece(std::string_view bytes, bool whole_text_valid) {
  if (whole_text_valid || unicode::is_valid_utf8(bytes)) return CowStr::borrowed(bytes);
  return CowStr::owned(replace_invalid_utf8(bytes));
}

std::size_t find_byte(std::string_view text, char c, std::size_t from) noexcept {
  if (from >= text.size()) return std::string_view::npos;
  const void* hit = std::memchr(text.data() + from, c, text.size() - from);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The line feeds of the whole blocks of 32 bytes from the start of `s`, with `done` set to the
// bytes they cover. Each block's compare leaves -1 in a byte lane per line feed, summed into
// byte-wide counters that are folded into 64-bit sums (a sum of absolute differences against
// zero) before any lane can pass 255. The blocks of 255 bytes below left fifteen of them to a
// byte-at-a-time tail each, more than half of the count's instructions.
__attribute__((target("avx2"))) std::uint64_t count_line_feeds_32(std::string_view s, std::size_t& done) noexcept {
  const char* const p = s.data();
  const std::size_t blocks = s.size() / 32;
  const __m256i lf = _mm256_set1_epi8('\n');
  __m256i sums = _mm256_setzero_si256();
  std::size_t b = 0;
  while (b < blocks) {
    // At most 255 blocks per fold: a lane counts one line feed per block.
    const std::size_t end = std::min(blocks, b + 255);
    __m256i lanes = _mm256_setzero_si256();
    for (; b < end; ++b) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + b * 32));
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(v, lf));
    }
    sums = _mm256_add_epi64(sums, _mm256_sad_epu8(lanes, _mm256_setzero_si256()));
  }
  done = blocks * 32;
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(half)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(half, half)));
}
#endif

std::uint64_t count_line_feeds(std::string_view s) noexcept {
  std::uint64_t n = 0;
  std::size_t from = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (s.size() >= 32 && cpu_has_avx2()) n = count_line_feeds_32(s, from);
#endif
  // Counted in blocks of 255 bytes with a byte-wide counter, which the compiler turns into
  // wide compares and adds; a 64-bit counter per byte is several times slower.
  for (std::size_t i = from; i < s.size();) {
    const std::size_t end = std::min(s.size(), i + 255);
    unsigned char block = 0;
    for (; i < end; ++i) block += static_cast<unsigned char>(s[i] == '\n');
    n += block;
  }
  return n;
}

}  // namespace

std::optional<SliceInput> LineIterator::next() {
  if (pos_ >= text_.size()) return std::nullopt;
  // Only "\n" ends a line. Every "\r" stays in the line's text: the roads write "\n" after a
  // line, so a "\r" taken out here would not come back on restore.
  const Line line = line_at(text_, pos_, LineRule::CrLf, no_more_lf_);
  pos_ = line.next_offset();
  SliceInput out{piece(line.without_lf(), valid_utf8_), line.offset, next_line_, source_};
  ++next_line_;
  return out;
}

StreamReader::StreamReader(std::string text)
    : owned_(std::make_unique<const std::string>(std::move(text))), text_(*owned_) {
  valid_utf8_ = valid_utf8_whole(text_);
}

StreamReader::StreamReader(std::string_view borrowed, Utf8Input utf8) : text_(borrowed) {
  valid_utf8_ = utf8 == Utf8Input::Valid || valid_utf8_whole(text_);
}

StreamReader StreamReader::from_str_owned(std::string text) {
  VT_SPAN("from_str_owned");
  obs::ScopeProbe probe("stream_reader", "from_str_owned");
  probe.add_field("input_bytes", text.size());
  return StreamReader(std::move(text));
}

// Timed under the same probe as from_str_owned: it is the same step, minus the copy.
StreamReader StreamReader::from_str_borrowed(std::string_view text, Utf8Input utf8) {
  VT_SPAN("from_str_owned");
  obs::ScopeProbe probe("stream_reader", "from_str_owned");
  probe.add_field("input_bytes", text.size());
  return StreamReader(text, utf8);
}

LineIterator StreamReader::iter_lines() const& {
  VT_SPAN("iter_lines");
  obs::ScopeProbe probe("stream_reader", "iter_lines");
  probe.add_field("source_size", text_.size());
  return LineIterator(text_, valid_utf8_, source());
}

std::vector<SliceInput> StreamReader::split_for_parallel(std::size_t workers) const& {
  const std::size_t k = std::max<std::size_t>(workers, 1);
  return split_fixed(std::clamp(text_.size() / k, kMinParallelChunkBytes, kMaxParallelChunkBytes));
}

std::uint64_t StreamReader::line_feeds_in(std::string_view text) noexcept { return count_line_feeds(text); }

void StreamReader::number_chunks(std::vector<SliceInput>& chunks, const std::vector<std::uint64_t>& line_feeds) noexcept {
  std::uint64_t line_number = 1;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    chunks[i].line_number = line_number;
    if (i + 1 < chunks.size()) line_number += line_feeds[i];
  }
}

std::vector<SliceInput> StreamReader::cut_fixed(std::size_t chunk_bytes) const& {
  VT_SPAN("split_for_parallel");
  const std::string_view text = text_;
  const std::size_t len = text.size();
  std::vector<SliceInput> chunks;
  if (len == 0) return chunks;

  const std::size_t chunk_size = std::max<std::size_t>(chunk_bytes, 1);
  const std::size_t continuation_limit = 2 * chunk_size;
  chunks.reserve(len / chunk_size + 1);

  std::size_t start = 0;
  while (start < len) {
    std::size_t cut;
    const std::size_t target = start + chunk_size;
    if (target >= len) {
      cut = len;
    } else if (text[target - 1] == '\n') {
      cut = target;
    } else {
      const std::size_t lf = find_byte(text, '\n', target);
      cut = lf == std::string_view::npos ? len : lf + 1;
    }

    // Indented lines after the cut (stack frames, wrapped messages) belong to the chunk before
    // them, as far as the first line that is not indented.
    if (cut < len && start + continuation_limit > cut) {
      std::size_t pos = cut;
      bool no_more_lf = false;
      while (true) {
        // Only an indented line continues; a blank line, like any other, starts the next chunk.
        if (text[pos] != ' ' && text[pos] != '\t') {
          cut = pos;
          break;
        }
        const Line line = line_at(text, pos, LineRule::CrLf, no_more_lf);
        if (!line.has_lf()) {
          cut = len;
          break;
        }
        const std::size_t next = line.next_offset();
        if (next < len && next < start + continuation_limit) {
          pos = next;
          continue;
        }
        break;  // the cut stays where the line-feed search put it
      }
    }

    chunks.push_back(SliceInput{piece(text.substr(start, cut - start), valid_utf8_), start, 1, source()});
    start = cut;
  }
  return chunks;
}

std::vector<SliceInput> StreamReader::split_fixed(std::size_t chunk_bytes) const& {
  std::vector<SliceInput> chunks = cut_fixed(chunk_bytes);
  if (chunks.empty()) return chunks;
  const std::string_view text = text_;
  const std::size_t len = text.size();
  // Each chunk starts on the line after the line feeds of all chunks before it. Counting them
  // is a pass over the whole text, so a large text has its chunks counted on the pool.
  const std::size_t counted = chunks.size() - 1;  // the last chunk's count is not needed
  std::vector<std::uint64_t> line_feeds(counted, 0);
  const auto count = [&](std::size_t i) {
    line_feeds[i] = count_line_feeds(text.substr(chunks[i].byte_offset, chunks[i + 1].byte_offset - chunks[i].byte_offset));
  };
  if (len >= kParallelLineCountBytes && counted > 1) {
    WorkerPool::global().for_each_index(counted, count);
  } else {
    for (std::size_t i = 0; i < counted; ++i) count(i);
  }
  number_chunks(chunks, line_feeds);
  return chunks;
}

}  // namespace vantrel
