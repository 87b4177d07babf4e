#pragma once

// The output document: `CompressionOutput` written as compact JSON and read back strictly.
// The JSON forms of the pieces are exposed for other writers of the same records (the audit log).

#include <functional>
#include <string>
#include <string_view>

#include "core/document/document.hpp"
#include "core/strict_json/reader.hpp"
#include "core/utils/result.hpp"

namespace vantrel {

class WorkerPool;

// The whole document in compact form. Writing cannot fail for a well-formed record.
// A document with many tokens has its token array written in parallel slices on the
// process-wide worker pool; the bytes are the same either way.
std::string serialize(const CompressionOutput& output);

// serialize on an explicit pool: nullptr writes everything on the calling thread, a pool writes
// the token array in slices on it whatever the number of tokens. With `release` (which must be
// &output.tokens), as serialize_releasing.
std::string serialize_with(const CompressionOutput& output, WorkerPool* pool, std::vector<Token>* release = nullptr);

// The same document as serialize, for output that is not read again: the first half of the
// tokens is written, their texts freed and the free memory handed back to the kernel, then the
// second half. The document and the tokens it is written from are then never both whole, which
// for a large output is about half its size less at the peak. The tokens of the first half are
// left with empty texts.
std::string serialize_releasing(CompressionOutput& output);

// Where the document is written one byte per character: room for `chars` characters (all ASCII
// when `ascii`, else at least one above it), a Python str's own buffer say; nullptr where none
// could be made.
using OneByteRoom = std::function<unsigned char*(std::size_t chars, bool ascii)>;

enum class OneByteWrite { Written, NotOneByte, NoRoom };

// The document serialize gives, decoded from UTF-8, written one byte per character (the
// character's code) into the room `room` hands back, with no UTF-8 copy of it made: Written.
// NotOneByte, having asked for no room and let no token go, where a character lies above U+00FF
// or a text is not UTF-8; NoRoom where `room` gave none. The document's characters are known
// before it is written: each text's bytes less its continuation bytes. With `release` (which
// must be &output.tokens), the tokens are let go as by serialize_releasing; a pool as for
// serialize_with.
OneByteWrite serialize_one_byte_with(const CompressionOutput& output, WorkerPool* pool, const OneByteRoom& room,
                                     std::vector<Token>* release = nullptr);
// On the pool serialize would write on, for output that is not read again once Written: its
// dictionary and, on a pool, its tokens' texts may be let go by then, and with `releasing` its
// tokens as by serialize_releasing.
OneByteWrite serialize_one_byte(CompressionOutput& output, bool releasing, const OneByteRoom& room);

// At least the length of serialize(output), exact for the tokens and the dictionary; serialize
// reserves it once, so a large document is never copied while it grows.
std::size_t serialized_size_bound(const CompressionOutput& output);

// Reads one whole document; the error text carries the position of the fault.
Result<CompressionOutput, json::ReadError> from_str(std::string_view text);

// What read_streamed hands a document's tokens to, in order, without a token being built.
class TokenVisitor {
 public:
  virtual ~TokenVisitor() = default;
  // A Text token's string or a Marker's value stands next in `r`: the visitor reads it with one
  // of the reader's string reads (read_string, measure_string, append_string). A Marker's kind
  // is not passed on: it may follow its value, and a restore joins the value as text anyway.
  virtual void text(json::Reader& r) = 0;
  // A DictRef token: `count` repetitions of `reference` (more than one for a counted element).
  virtual void reference(std::string reference, std::uint32_t count) = 0;
};

// Reads one whole document as from_str does, with the same checks and errors, but hands each
// token to `visitor` in order instead of keeping it: the result's token list is empty. With
// `tables` false the dictionary and the metadata are skipped (left empty), for a second reading
// of a document already read whole.
Result<CompressionOutput, json::ReadError> read_streamed(std::string_view text, TokenVisitor& visitor,
                                                         bool tables = true);

// Writers of the pieces, appending to `out`.
void write_json_string(std::string& out, std::string_view s);
void write_token(std::string& out, const Token& token);
void write_metadata(std::string& out, const CompressionMetadata& metadata);
void write_dictionary(std::string& out, const Dictionary& dictionary);

// Readers of the pieces, for documents that embed them.
Token read_token(json::Reader& r);
MarkerKind read_marker_kind(json::Reader& r);
CompressionMetadata read_metadata(json::Reader& r);
Dictionary read_dictionary(json::Reader& r);

}  // namespace vantrel
