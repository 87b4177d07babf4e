// The CPython entry point of the `vantrel` extension module: `compress`, `decompress` and `render`.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "registry/registry.hpp"
#include "core/document/model_text.hpp"
#include "core/document/serialize.hpp"
#include "core/compression_pipeline/compression_pipeline.hpp"
#include "core/run_metrics/metrics.hpp"
#include "core/rehydration_pipeline/rehydration_pipeline.hpp"
#include "core/utils/large_buffer.hpp"
#include "core/utils/latin1.hpp"
#include "core/utils/worker_pool.hpp"

namespace {

// Raises `type` with `prefix` followed by `detail`; undecodable bytes in the detail are replaced
// so that raising can never fail on the text itself.
void raise(PyObject* type, std::string_view prefix, std::string_view detail) {
  std::string message(prefix);
  message.append(detail);
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text == nullptr) return;  // the decode error is already set
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

// While one lives, other Python threads run: the interpreter's lock is given up when it is made
// and taken back when it goes. Nothing may touch a Python object meanwhile, except through
// locked(), which holds the lock again for the call it is given.
class LockReleased {
 public:
  LockReleased() : state_(PyEval_SaveThread()) {}
  ~LockReleased() { PyEval_RestoreThread(state_); }
  LockReleased(const LockReleased&) = delete;
  LockReleased& operator=(const LockReleased&) = delete;

  template <typename F>
  void locked(F&& f) {
    PyEval_RestoreThread(state_);
    struct Again {
      PyThreadState*& state;
      ~Again() { state = PyEval_SaveThread(); }
    } again{state_};
    f();
  }

 private:
  PyThreadState* state_;
};

// The single `str` argument of a function that takes exactly one parameter, by position or by
// keyword, with the interpreter's own wording for every misuse. Nothing (with an exception
// set) on a bad call.
PyObject* single_str_argument(const char* function, const char* parameter, PyObject* const* args,
                              Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* value = nullptr;
  if (nargs > 1) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most 1 argument (%zd given)", function,
                 nargs + (kwnames ? PyTuple_GET_SIZE(kwnames) : 0));
    return nullptr;
  }
  if (nargs == 1) value = args[0];
  if (kwnames != nullptr) {
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < nkw; ++i) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, i);
      const int same = PyUnicode_CompareWithASCIIString(key, parameter);
      if (same != 0) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
        return nullptr;
      }
      if (value != nullptr) {
        PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (1)", function,
                     parameter);
        return nullptr;
      }
      value = args[nargs + i];
    }
  }
  if (value == nullptr) {
    PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos 1)", function, parameter);
    return nullptr;
  }
  if (!PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str, not %.200s", function, parameter,
                 Py_TYPE(value)->tp_name);
    return nullptr;
  }
  return value;
}

// From this many characters or bytes up, a text is converted on the worker pool.
constexpr std::size_t kParallelBytes = std::size_t{1} << 20;

// The UTF-8 bytes of a str argument. An ASCII str is read in place; any other str is encoded
// into a buffer of our own, which can be dropped as soon as the bytes are no longer needed
// (PyUnicode_AsUTF8AndSize would instead cache a copy on the caller's str for as long as the
// str lives). A str with lone surrogates has no UTF-8 form and raises UnicodeEncodeError.
class Utf8Arg {
 public:
  Utf8Arg() = default;
  Utf8Arg(const Utf8Arg&) = delete;
  Utf8Arg& operator=(const Utf8Arg&) = delete;
  ~Utf8Arg() { release(); }

  bool read(PyObject* str) {
    if (PyUnicode_IS_ASCII(str)) {
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(str, &size);
      if (data == nullptr) return false;
      // The bytes are read in place while the interpreter's lock is released: a str never
      // changes, and the reference held here keeps it alive until the call returns.
      Py_INCREF(str);
      source_ = str;
      view_ = std::string_view(data, static_cast<std::size_t>(size));
      return true;
    }
    if (PyUnicode_KIND(str) == PyUnicode_1BYTE_KIND) return read_latin1(str);
    owner_ = PyUnicode_AsUTF8String(str);
    if (owner_ == nullptr) return false;
    view_ = std::string_view(PyBytes_AS_STRING(owner_), static_cast<std::size_t>(PyBytes_GET_SIZE(owner_)));
    return true;
  }
  std::string_view view() const { return view_; }
  // With the interpreter's lock held.
  void release() {
    Py_CLEAR(owner_);
    Py_CLEAR(source_);
    latin1_utf8_.reset();
    view_ = {};
  }
  // The bytes are no longer needed: our own buffer goes now, and a bytes object of the
  // interpreter's goes with the lock taken back for it. The str itself is let go by release().
  void drop_bytes(LockReleased& unlocked) {
    if (owner_ != nullptr) unlocked.locked([this] { Py_CLEAR(owner_); });
    latin1_utf8_.reset();
    view_ = {};
  }

 private:
  // A str whose characters are all below U+0100 is stored as Latin-1: most of its bytes are
  // ASCII and copied a block at a time, the others become two bytes each. The same bytes as
  // the interpreter's encoder gives, which goes character by character. The buffer has room for
  // a character above ASCII in a thousand; a text with more is sized whole and written again
  // into a buffer of its exact size, the first one dropped before, so that a text never holds
  // two copies at once. A piece is written at once where the room left holds twice its length
  // (what its UTF-8 takes at most), which is every piece but the last few; only those are sized
  // first, while they sit in the cache, to know whether they fit.
  bool read_latin1(PyObject* str) {
    constexpr std::size_t kPiece = std::size_t{64} << 10;
    const auto* src = static_cast<const unsigned char*>(PyUnicode_1BYTE_DATA(str));
    const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(str));
    if (n >= kParallelBytes) {
      vantrel::WorkerPool& pool = vantrel::WorkerPool::global();
      if (pool.thread_count() > 1) return read_latin1_in_parts(src, n, pool);
    }
    const std::size_t room = n + n / 1024 + 64;
    if (!allocate_latin1_utf8(room)) return false;
    std::size_t size = 0;
    for (std::size_t at = 0; at < n; at += kPiece) {
      const std::size_t len = std::min(kPiece, n - at);
      if (room - size >= 2 * len) {
        size = static_cast<std::size_t>(vantrel::latin1_to_utf8(src + at, len, latin1_utf8_.get() + size) -
                                        latin1_utf8_.get());
        continue;
      }
      const std::size_t need = vantrel::latin1_utf8_size(src + at, len);
      if (size + need > room) {
        latin1_utf8_.reset();
        size = vantrel::latin1_utf8_size(src, n);
        if (!allocate_latin1_utf8(size)) return false;
        vantrel::latin1_to_utf8(src, n, latin1_utf8_.get());
        break;
      }
      vantrel::latin1_to_utf8(src + at, len, latin1_utf8_.get() + size);
      size += need;
    }
    view_ = std::string_view(latin1_utf8_.get(), size);
    return true;
  }

  // read_latin1 on the worker pool, for a large text: each part's UTF-8 size is summed, then
  // each part is written at its place of a buffer of the exact size. The str never changes, and
  // the caller's reference keeps it alive while the interpreter's lock is let go.
  bool read_latin1_in_parts(const unsigned char* src, std::size_t n, vantrel::WorkerPool& pool) {
    const std::size_t parts = pool.thread_count() * 4;
    std::vector<std::size_t> at(parts + 1, 0);
    const auto from = [n, parts](std::size_t i) { return n / parts * i + std::min(i, n % parts); };
    {
      LockReleased unlocked;
      pool.for_each_index(parts, [&](std::size_t i) {
        at[i + 1] = vantrel::latin1_utf8_size(src + from(i), from(i + 1) - from(i));
      });
    }
    for (std::size_t i = 0; i < parts; ++i) at[i + 1] += at[i];
    if (!allocate_latin1_utf8(at[parts])) return false;
    char* const out = latin1_utf8_.get();
    {
      LockReleased unlocked;
      pool.for_each_index(parts,
                          [&](std::size_t i) { vantrel::latin1_to_utf8(src + from(i), from(i + 1) - from(i), out + at[i]); });
    }
    view_ = std::string_view(out, at[parts]);
    return true;
  }

  bool allocate_latin1_utf8(std::size_t room) {
    latin1_utf8_.reset(new (std::nothrow) char[room]);
    if (latin1_utf8_ == nullptr) {
      PyErr_NoMemory();
      return false;
    }
    vantrel::advise_huge_pages(latin1_utf8_.get(), room);
    return true;
  }

  PyObject* owner_ = nullptr;
  PyObject* source_ = nullptr;
  std::unique_ptr<char[]> latin1_utf8_;
  std::string_view view_;
};

PyObject* to_py_str(const std::string& s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// The restored text as a str. Text whose characters are all below U+0100 (nearly every log) is
// written straight into a new one-byte str, whose fresh pages are advised like our own large
// buffers; any other text goes through the interpreter's decoder, which also reports a text
// that is not UTF-8 in its own words.
PyObject* text_to_py_str(const std::string& s) {
  if (s.size() < vantrel::kLargeBufferBytes) return to_py_str(s);
  const std::optional<std::size_t> length = vantrel::utf8_latin1_length(s.data(), s.size());
  if (!length) return to_py_str(s);
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(*length), *length == s.size() ? 127 : 255);
  if (str == nullptr) return nullptr;
  auto* const dst = static_cast<unsigned char*>(PyUnicode_DATA(str));
  // No other thread knows the new str yet: it is filled without the interpreter's lock.
  LockReleased unlocked;
  vantrel::advise_huge_pages(dst, *length);
  vantrel::utf8_to_latin1(s.data(), s.size(), dst);
  return str;
}

// The output document as a str. A large document of ASCII and Latin-1 characters (nearly every
// one) is written into a new str in parts on the worker pool, which also spreads the first touch
// of its pages over the threads: each part is measured, then written at its place. The
// interpreter's decoder does the same work on one thread; a document with any other character
// goes through it.
PyObject* document_to_py_str(const std::string& s) {
  vantrel::WorkerPool& pool = vantrel::WorkerPool::global();
  if (s.size() < kParallelBytes || pool.thread_count() < 2) return to_py_str(s);
  const std::size_t parts = pool.thread_count() * 4;
  // Each part starts at a character: a cut that falls on a continuation byte moves past it.
  std::vector<std::size_t> cut(parts + 1, s.size());
  cut[0] = 0;
  for (std::size_t i = 1; i < parts; ++i) {
    std::size_t at = std::max(s.size() / parts * i, cut[i - 1]);
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
    cut[i] = at;
  }
  // Characters per part, then where each part's characters go.
  std::vector<std::size_t> at(parts + 1, 0);
  std::vector<char> latin1(parts, 0);
  {
    LockReleased unlocked;
    pool.for_each_index(parts, [&](std::size_t i) {
      const std::optional<std::size_t> length = vantrel::utf8_latin1_length(s.data() + cut[i], cut[i + 1] - cut[i]);
      latin1[i] = length.has_value();
      at[i + 1] = length.value_or(0);
    });
  }
  if (std::find(latin1.begin(), latin1.end(), 0) != latin1.end()) return to_py_str(s);
  for (std::size_t i = 0; i < parts; ++i) at[i + 1] += at[i];
  const bool ascii = at[parts] == s.size();
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(at[parts]), ascii ? 127 : 255);
  if (str == nullptr) return nullptr;
  auto* const dst = static_cast<unsigned char*>(PyUnicode_DATA(str));
  try {
    // No other thread knows the new str yet: it is filled without the interpreter's lock.
    LockReleased unlocked;
    pool.for_each_index(parts, [&](std::size_t i) {
      if (ascii) {
        std::memcpy(dst + at[i], s.data() + cut[i], cut[i + 1] - cut[i]);
      } else {
        vantrel::utf8_to_latin1(s.data() + cut[i], cut[i + 1] - cut[i], dst + at[i]);
      }
    });
  } catch (...) {
    Py_DECREF(str);
    throw;
  }
  return str;
}

constexpr std::size_t kPieceBytes = std::size_t{256} << 10;

// The document as a str, built from a document of ASCII and Latin-1 characters (nearly every
// one) a piece at a time, each piece's pages handed back as soon as it is copied: the document
// and its copy are then never both whole, and the copy needs no more memory than the document
// held. Any other document goes to the interpreter's decoder after the allocator's free memory
// is handed back, to make room for the copy. The document is spent.
PyObject* consume_document(std::string& s) {
  const std::optional<std::size_t> length = vantrel::utf8_latin1_length(s.data(), s.size());
  if (!length) {
    vantrel::release_free_memory();
    return to_py_str(s);
  }
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(*length), *length == s.size() ? 127 : 255);
  if (str == nullptr) return nullptr;
  auto* dst = static_cast<unsigned char*>(PyUnicode_DATA(str));
  // No other thread knows the new str yet: it is filled without the interpreter's lock.
  LockReleased unlocked;
  // Its pages are fresh ones for a large document (too large for the allocator to keep between
  // calls), faulted in as the pieces are written: huge ones cost far fewer faults.
  vantrel::advise_huge_pages(dst, *length);
  const char* const end = s.data() + s.size();
  const char* from = s.data();
  const void* released = from;
  while (from < end) {
    const char* to = end - from > static_cast<std::ptrdiff_t>(kPieceBytes) ? from + kPieceBytes : end;
    // A piece never ends between the two bytes of a character.
    while (to < end && (static_cast<unsigned char>(*to) & 0xC0) == 0x80) ++to;
    dst = vantrel::utf8_to_latin1(from, static_cast<std::size_t>(to - from), dst);
    // Only whole huge pages go back. Handing back part of one splits it into small pages whose
    // page tables the kernel keeps, and the next call's buffers, which the allocator carves
    // from this same block, would then be faulted in 4 KiB at a time instead of 2 MiB (twice
    // the cost of writing them). What is held back is at most one huge page and a piece, so
    // the document and its copy still never overlap by more than that.
    const auto whole = reinterpret_cast<std::uintptr_t>(to) & ~std::uintptr_t{vantrel::kHugePageBytes - 1};
    released = vantrel::release_pages(released, reinterpret_cast<const void*>(whole));
    from = to;
  }
  s.clear();
  return str;
}

// The first reading of a document: each text token is checked and counted, not kept.
class CensusReading final : public vantrel::TokenVisitor {
 public:
  void text(vantrel::json::Reader& r) override { census.add_text(r.measure_string()); }
  void reference(std::string reference, std::uint32_t count) override {
    census.add_reference(std::move(reference), count);
  }
  vantrel::TokenCensus census;
};

// The second reading: each text token is decoded straight into the joined text.
class JoinReading final : public vantrel::TokenVisitor {
 public:
  explicit JoinReading(vantrel::JoinSink& sink) : sink_(sink) {}
  void text(vantrel::json::Reader& r) override { r.append_string(sink_.text()); }
  void reference(std::string reference, std::uint32_t count) override { sink_.reference(reference, count); }

 private:
  vantrel::JoinSink& sink_;
};

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unexpected failure";
  }
}

// Where a call failed while the interpreter's lock was released: raised once it is held again.
struct Failure {
  PyObject* type = nullptr;
  std::string_view prefix;
  std::string detail;

  void set(PyObject* t, std::string_view p, std::string d) {
    type = t;
    prefix = p;
    detail = std::move(d);
  }
  explicit operator bool() const { return type != nullptr; }
  PyObject* raise_it() const {
    raise(type, prefix, detail);
    return nullptr;
  }
};

// From this input size up, the freed memory a run leaves may be handed back before its document
// is written.
constexpr std::size_t kHandBackBeforeDocumentBytes = std::size_t{32} << 20;

PyObject* compress(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = single_str_argument("compress", "text", args, nargs, kwnames);
  if (arg == nullptr) return nullptr;
  Utf8Arg text;
  if (!text.read(arg)) return nullptr;

  // The core runs without the interpreter's lock, so that other Python threads (compressing
  // too, or anything else) go on meanwhile; it touches no Python object. No C++ exception may
  // reach the interpreter: whatever escapes the core is reported as a compression error.
  const std::size_t input_bytes = text.view().size();
  Failure failure;
  std::string json;
  // The document itself, where its characters all fit one byte (nearly every one).
  PyObject* str = nullptr;
  bool no_room = false;
  bool spread = false;
  {
    LockReleased unlocked;
    try {
      {
        vantrel::CompressionOutput output;
        {
          // The call hands back the document alone: the run's figures (times and counts per
          // plugin, logged errors) would be dropped with the pipeline unread, and the document
          // owes them nothing. Not kept, they cost no clock read per slice.
          vantrel::CompressionPipeline pipeline(
              vantrel::PipelineConfig{}, vantrel::get_plugins(),
              vantrel::MetricsCollector(vantrel::MetricsConfig{.enabled = false}));
          // Our copy of a str that is not ASCII is as large as the input: it goes as soon as
          // the run stops reading it.
          // The bytes are a str's UTF-8, encoded by the interpreter or by us: well-formed.
          auto result = pipeline.compress_str(text.view(), [&text, &unlocked] { text.drop_bytes(unlocked); },
                                              vantrel::Utf8Input::Valid);
          if (!result) {
            failure.set(PyExc_RuntimeError, "Compression error: ", vantrel::to_string(result.error()));
          } else {
            output = std::move(result).value();
          }
        }
        // The pipeline is gone before the document is written: its dictionary holds every value
        // twice (both directions), which for input made of one long path is twice the input. Our
        // UTF-8 copy of the input went during the run, when the run stopped reading it.
        if (!failure) {
          // A large run leaves the heaps holding much freed room (the chunks', the fold's lists)
          // that the document, one block of its own, cannot take. Where the document is nearly
          // as large as the input (a run that saves little), the tokens, that room and the
          // document would together make the run's peak: the room is handed back first, and the
          // tokens written are let go while the document is written. Elsewhere the document is
          // small beside what the run held before, and handing back costs a walk over every
          // heap; below this size the memory bound's own allowance covers it all. On one
          // processor the room is the caller's one heap, which the next call takes again as it
          // is: handed back, it would come back as fresh pages, faulted and zeroed each call.
          const bool releasing = input_bytes >= kHandBackBeforeDocumentBytes &&
                                 output.metadata.compressed_size / 3 >= input_bytes / 4;
          if (releasing && vantrel::WorkerPool::global().thread_count() > 1) vantrel::release_free_memory();
          try {
            // A document whose characters all fit one byte is written straight into the str's
            // own buffer, its length known before: no UTF-8 copy is written, measured and
            // copied again. The str is made with the interpreter's lock and filled without it,
            // since no other thread knows it yet. Any other document takes the UTF-8 road.
            const vantrel::OneByteWrite written =
                vantrel::serialize_one_byte(output, releasing, [&](std::size_t chars, bool ascii) -> unsigned char* {
                  unlocked.locked([&] { str = PyUnicode_New(static_cast<Py_ssize_t>(chars), ascii ? 127 : 255); });
                  return str == nullptr ? nullptr : static_cast<unsigned char*>(PyUnicode_DATA(str));
                });
            no_room = written == vantrel::OneByteWrite::NoRoom;
            if (written == vantrel::OneByteWrite::NotOneByte) {
              json = releasing ? vantrel::serialize_releasing(output) : vantrel::serialize(output);
            }
          } catch (...) {
            failure.set(PyExc_ValueError, "Serialize error: ", current_exception_text());
          }
        }
      }
      // The tokens, the dictionary and the pipeline's tables are gone by now, so that a UTF-8
      // document and its Python copy are the only large allocations alive at the peak. Their
      // memory is freed but still held by the allocator. Where the parallel road spread it
      // over the worker threads' heaps, handing the free pages back first keeps them from
      // adding to the Python copy at the peak.
      spread = vantrel::WorkerPool::global().thread_count() > 1;
      if (!failure && spread && !json.empty()) vantrel::release_free_memory();
    } catch (...) {
      failure.set(PyExc_RuntimeError, "Compression error: ", current_exception_text());
    }
  }
  if (failure) {
    Py_XDECREF(str);
    return failure.raise_it();
  }
  if (no_room) return nullptr;  // the interpreter's MemoryError is set
  if (str != nullptr) return str;
  try {
    // On one thread, a large document is copied in pieces that take the room of the
    // document's own pages: what this thread's heap holds is kept for the next call, which
    // would otherwise fault all of it in again.
    if (spread) return document_to_py_str(json);
    return json.size() < kPieceBytes * 4 ? to_py_str(json) : consume_document(json);
  } catch (...) {
    raise(PyExc_RuntimeError, "Compression error: ", current_exception_text());
    return nullptr;
  }
}

// A function of one document argument that works out a text from it without the interpreter's
// lock, touching no Python object meanwhile. `work(json, unlocked, failure)` returns the text, or
// sets `failure` and returns nothing; whatever escapes it, or the making of the str, is raised as
// RuntimeError with `error_prefix`.
template <typename Work>
PyObject* text_from_document(const char* function, const char* parameter, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames, std::string_view error_prefix, Work&& work) {
  PyObject* arg = single_str_argument(function, parameter, args, nargs, kwnames);
  if (arg == nullptr) return nullptr;
  Utf8Arg json;
  if (!json.read(arg)) return nullptr;

  Failure failure;
  std::optional<std::string> text;
  {
    LockReleased unlocked;
    try {
      text = work(json, unlocked, failure);
    } catch (...) {
      failure.set(PyExc_RuntimeError, error_prefix, current_exception_text());
    }
  }
  if (failure) return failure.raise_it();
  try {
    return text_to_py_str(*text);
  } catch (...) {
    raise(PyExc_RuntimeError, error_prefix, current_exception_text());
    return nullptr;
  }
}

PyObject* decompress(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // As compress: the restore runs without the interpreter's lock.
  return text_from_document(
      "decompress", "output_json", args, nargs, kwnames, "Decompression error: ",
      [](Utf8Arg& json, LockReleased& unlocked, Failure& failure) -> std::optional<std::string> {
        // The document is read twice and its tokens are never held: the first reading checks it
        // whole, takes the dictionary and counts the tokens, the second joins them as they come.
        // A token record costs several times the bytes of a short reference in the document, and
        // a document of a few hundred thousand of them would otherwise be a list many times its
        // own size.
        CensusReading census;
        auto document = vantrel::read_streamed(json.view(), census);
        if (!document) {
          failure.set(PyExc_ValueError, "Deserialize error: ", document.error().to_string());
          return std::nullopt;
        }
        const vantrel::RehydrationPipeline pipeline(std::move(document->dictionary), vantrel::get_plugins(), true);
        auto text = pipeline.rehydrate_streamed(
            [&json](vantrel::JoinSink& sink) {
              JoinReading join(sink);
              // The same text read the first time: it cannot fail now.
              if (!vantrel::read_streamed(json.view(), join, false)) throw std::logic_error("document changed");
            },
            census.census, document->metadata);
        json.drop_bytes(unlocked);
        if (!text) {
          failure.set(PyExc_RuntimeError, "Decompression error: ", vantrel::to_string(text.error()));
          return std::nullopt;
        }
        return std::move(*text);
      });
}

PyObject* render(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return text_from_document(
      "render", "document", args, nargs, kwnames, "Render error: ",
      [](Utf8Arg& json, LockReleased& unlocked, Failure& failure) -> std::optional<std::string> {
        auto rendered = vantrel::render_document(json.view());
        json.drop_bytes(unlocked);
        if (!rendered) {
          failure.set(PyExc_ValueError, "Deserialize error: ", rendered.error().to_string());
          return std::nullopt;
        }
        return std::move(rendered).value();
      });
}

PyMethodDef kFunctions[] = {
    {"compress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(compress)),
     METH_FASTCALL | METH_KEYWORDS,
     "compress(text)\n--\n\nPython 绑定 `compress`：以默认配置构建压缩流水线，对输入文本执行 Token "
     "压缩，并将 `CompressionOutput` 序列化为 JSON 字符串返回。\nPython "
     "绑定：用完整插件链压缩文本，返回序列化为 JSON 的 "
     "`CompressionOutput`。"},
    {"decompress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decompress)),
     METH_FASTCALL | METH_KEYWORDS,
     "decompress(output_json)\n--\n\nPython 绑定 `decompress`：解析 `CompressionOutput` "
     "JSON，以重水合流水线还原原始文本并返回。\nPython 绑定：反序列化 JSON 为 "
     "`CompressionOutput`，经还原流水线恢复原始文本。"},
    {"render", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(render)), METH_FASTCALL | METH_KEYWORDS,
     "render(document)\n--\n\nThe text a language model reads of a document that `compress` wrote: "
     "the tokens joined as written (a reference stays `$P3`, a counted one `$M1\u00d740`), then, "
     "where any dictionary entry is named or lines are folded by their shape, a line end if the "
     "text lacks one, an empty line, one line per template of the folded lines, `templates.3 "
     "value`, by number, and one line per named entry, `$P3 value`, ordered by kind (paths, "
     "packages, macros, directories, flags) and number. Entries are named by the tokens, by the "
     "templates or by the values of named entries; a value that ends with a line end gets no "
     "second one. Raises ValueError(\"Deserialize error: ...\") for a text that is not such a "
     "document."},
    {nullptr, nullptr, 0, nullptr},
};

int exec_module(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object cannot be converted to 'PyModule'",
                 Py_TYPE(module)->tp_name);
    return -1;
  }
  return PyModule_AddFunctions(module, kFunctions);
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "vantrel",
    "注册 Python 绑定模块：导出 `compress`/`decompress` 函数。",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_vantrel(void) { return PyModuleDef_Init(&kModule); }
