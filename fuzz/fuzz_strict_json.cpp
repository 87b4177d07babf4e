// Fuzz target: the strict typed JSON reader.
//
// The same text is read three ways: as a small record (read_struct with required, optional,
// nested and array-typed fields), as any value walked by its type, and skipped. None may crash;
// the walk and the skip must agree on what is well-formed JSON, and a walked tree written back
// out must read again as the same tree.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/strict_json/reader.hpp"
#include "core/strict_json/writer.hpp"

namespace {

using vantrel::json::Field;
using vantrel::json::Reader;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
  }
}

struct Inner {
  std::uint32_t id = 0;
  std::vector<std::string> tags;
};

struct Record {
  std::uint64_t count = 0;
  std::optional<std::string> name;
  std::vector<std::vector<std::int64_t>> grid;
  std::optional<Inner> inner;
  double ratio = 0;
  bool flag = false;
};

Inner read_inner(Reader& r) {
  Inner in;
  const Field fields[] = {
      {"id", true, [&](Reader& x) { in.id = x.read_u32(); }},
      {"tags", false,
       [&](Reader& x) { x.read_array([&](std::size_t) { in.tags.push_back(x.read_string()); }); }},
  };
  vantrel::json::read_struct(r, "struct Inner", fields);
  return in;
}

Record read_record(Reader& r) {
  Record rec;
  const Field fields[] = {
      {"count", true, [&](Reader& x) { rec.count = x.read_u64(); }},
      {"name", false, [&](Reader& x) { rec.name = x.read_optional([&] { return x.read_string(); }); }},
      {"grid", true,
       [&](Reader& x) {
         x.read_array([&](std::size_t) {
           rec.grid.emplace_back();
           x.read_array([&](std::size_t) { rec.grid.back().push_back(x.read_i64()); });
         });
       }},
      {"inner", false, [&](Reader& x) { rec.inner = x.read_optional([&] { return read_inner(x); }); }},
      {"ratio", false, [&](Reader& x) { rec.ratio = x.read_f64(); }},
      {"flag", false, [&](Reader& x) { rec.flag = x.read_bool(); }},
  };
  vantrel::json::read_struct(r, "struct Record", fields);
  return rec;
}

// A JSON value as the walk reads it. Object members keep their order and repeats: `keys[i]`
// names `items[i]`.
struct Value {
  Reader::Type type = Reader::Type::Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<std::string> keys;
  std::vector<Value> items;
  friend bool operator==(const Value&, const Value&) = default;
};

Value walk(Reader& r) {
  Value v;
  v.type = r.peek();
  switch (v.type) {
    case Reader::Type::Null:
      r.read_null();
      break;
    case Reader::Type::Bool:
      v.boolean = r.read_bool();
      break;
    case Reader::Type::Number:
      v.number = r.read_f64();
      break;
    case Reader::Type::String:
      v.string = r.read_string();
      break;
    case Reader::Type::Array:
      r.read_array([&](std::size_t) { v.items.push_back(walk(r)); });
      break;
    case Reader::Type::Object:
      r.read_object([&](std::string_view key) {
        v.keys.emplace_back(key);
        v.items.push_back(walk(r));
      });
      break;
  }
  return v;
}

void write(std::string& out, const Value& v) {
  switch (v.type) {
    case Reader::Type::Null:
      out += "null";
      return;
    case Reader::Type::Bool:
      out += v.boolean ? "true" : "false";
      return;
    case Reader::Type::Number:
      vantrel::json::write_shortest(out, v.number, false);
      return;
    case Reader::Type::String:
      vantrel::json::write_string(out, v.string);
      return;
    case Reader::Type::Array:
    case Reader::Type::Object: {
      const bool object = v.type == Reader::Type::Object;
      out.push_back(object ? '{' : '[');
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out.push_back(',');
        if (object) {
          vantrel::json::write_string(out, v.keys[i]);
          out.push_back(':');
        }
        write(out, v.items[i]);
      }
      out.push_back(object ? '}' : ']');
      return;
    }
  }
}

// Skipping neither converts numbers nor decodes escapes: a number beyond the double range and a
// surrogate escape that makes no character pass a skip but not a read.
bool is_skip_only_error(const vantrel::json::ReadError& e) {
  return e.message == "number out of range" || e.message == "lone leading surrogate in hex escape" ||
         e.message == "unexpected end of hex escape";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)vantrel::json::parse<Record>(text, read_record);

  const auto skipped = vantrel::json::run_reader(text, [](Reader& r) {
    r.skip_value();
    r.finish();
  });
  const auto walked = vantrel::json::parse<Value>(text, walk);
  if (walked) {
    check(!skipped, "what the walk reads, skipping reads too");
    std::string written;
    write(written, *walked);
    const auto again = vantrel::json::parse<Value>(written, walk);
    check(static_cast<bool>(again), "a written tree reads back");
    check(*again == *walked, "a written tree reads back equal");
  } else if (!skipped) {
    if (!is_skip_only_error(walked.error()))
      std::fprintf(stderr, "walk: %s\n", walked.error().to_string().c_str());
    check(is_skip_only_error(walked.error()), "what skipping reads, the walk reads too");
  }
  return 0;
}
