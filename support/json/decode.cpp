#include "support/json/decode.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "support/json/strings.h"

namespace vantrell::support {

using simdjson::ondemand::json_type;

namespace {

std::string_view TypeName(json_type t) {
  switch (t) {
    case json_type::array: return "array";
    case json_type::object: return "object";
    case json_type::number: return "number";
    case json_type::string: return "string";
    case json_type::boolean: return "boolean";
    case json_type::null: return "null";
  }
  return "value";
}

// A reusable buffer with the zeroed tail that simdjson reads past the end of the text.
struct PaddedBuffer {
  std::unique_ptr<char[]> data;
  size_t capacity = 0;

  const char* Fill(std::string_view text) {
    const size_t need = text.size() + simdjson::SIMDJSON_PADDING;
    if (need > capacity) {
      // Grow geometrically so that a stream of growing documents reallocates rarely.
      size_t cap = std::max(need, capacity * 2);
      data.reset(new char[cap]);
      capacity = cap;
    }
    if (!text.empty()) std::memcpy(data.get(), text.data(), text.size());
    std::memset(data.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    return data.get();
  }
};

// One parser and buffer per thread, reused across documents; a decode that starts while
// another is running on the same thread (a codec calling DecodeJson) gets fresh ones.
struct ParserSlot {
  simdjson::ondemand::parser parser;
  PaddedBuffer buffer;
  bool busy = false;
};

thread_local ParserSlot tls_main;

class SlotLease {
 public:
  explicit SlotLease(ParserSlot& shared) {
    if (shared.busy) {
      own_ = std::make_unique<ParserSlot>();
      slot_ = own_.get();
    } else {
      slot_ = &shared;
    }
    slot_->busy = true;
  }
  ~SlotLease() { slot_->busy = false; }
  ParserSlot& operator*() { return *slot_; }
  ParserSlot* operator->() { return slot_; }

 private:
  std::unique_ptr<ParserSlot> own_;
  ParserSlot* slot_;
};

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

bool JsonDecodeState::Fail(std::string what) {
  what_ = std::move(what);
  return false;
}

bool JsonDecodeState::Fail(const char* what) {
  what_ = what;
  return false;
}

bool JsonDecodeState::Fail(simdjson::error_code e) { return Fail(simdjson::error_message(e)); }

void JsonDecodeState::AddKey(std::string_view key) { path_.emplace_back(key); }

bool JsonDecodeState::WrongType(std::string_view expected, json_type got) {
  std::string s = "expected ";
  s += expected;
  s += ", got ";
  s += TypeName(got);
  return Fail(std::move(s));
}

// Out of line: the failure path only, and GCC 12 reports a false -Wrestrict where this
// concatenation is inlined into a decoder.
void JsonDecodeState::AddIndex(size_t i) {
  std::string seg = "[";
  seg += std::to_string(i);
  seg += ']';
  path_.push_back(std::move(seg));
}

Error JsonDecodeState::ToError() const {
  std::string path;
  for (size_t i = path_.size(); i-- > 0;) {
    const std::string& seg = path_[i];
    if (i + 1 != path_.size() && seg.front() != '[') path.push_back('.');
    path += seg;
  }
  Error e(path.empty() ? "decoding JSON: " + what_ : "decoding JSON: " + path + ": " + what_);
  e.decode = DecodeFault{std::move(path), what_};
  return e;
}

namespace detail {}  // namespace detail

namespace {

// What a quick source answers where it cannot tell: the exact reading decides (and words any
// error), so this text is never shown.
bool NotSure(JsonDecodeState& st) { return st.Fail("the quick reading cannot tell"); }

}  // namespace

bool JsonValue::Type(json_type& t, JsonDecodeState& st) {
  if (exact_ == nullptr) {
    t = tape_->JsonType(index_);
    return true;
  }
  return detail::TypeOf(*exact_, t, st);
}

bool JsonValue::Null(JsonDecodeState& st) { return exact_ == nullptr || detail::ConsumeNull(*exact_, st); }

bool JsonValue::String(std::string_view& s, JsonDecodeState& st) {
  if (exact_ == nullptr) {
    if (tape_->Type(index_) != '"') return NotSure(st);
    s = tape_->String(index_);
    return true;
  }
  return detail::ReadStringView(*exact_, s, st);
}

bool JsonValue::StringAsWritten(std::string_view& s, JsonDecodeState& st) {
  if (exact_ == nullptr) {
    // Unescaped, the text is what was written unless it was written with escapes.
    if (tape_->Type(index_) != '"' || !tape_->AsWritten(index_)) return NotSure(st);
    s = tape_->String(index_);
    return true;
  }
  // The token runs to the closing quote and the white space after it.
  std::string_view token = exact_->raw_json_token();
  while (!token.empty() && token.back() != '"') token.remove_suffix(1);
  if (token.size() < 2) return st.Fail("unterminated string");
  std::string_view unescaped;
  if (!detail::ReadStringView(*exact_, unescaped, st)) return false;  // checks the escapes
  s = token.substr(1, token.size() - 2);
  return true;
}

bool JsonValue::NumberText(std::string_view& s, JsonDecodeState& st) {
  if (exact_ == nullptr) return NotSure(st);  // the parsed document keeps no number's text
  const std::string_view token = exact_->raw_json_token();
  if (!detail::SkipValue(*exact_, st)) return false;
  s = token;
  return true;
}

bool JsonValue::Int64(int64_t& x, JsonDecodeState& st) {
  if (exact_ == nullptr) {
    // A number the parser did not take as an int64 (a fraction, an exponent, beyond int64) is
    // the exact reading's to judge.
    if (tape_->Type(index_) != 'l') return NotSure(st);
    x = tape_->Int(index_);
    return true;
  }
  return detail::ReadInt64(*exact_, x, st);
}

namespace detail {

bool SkipValue(simdjson::ondemand::value& v, JsonDecodeState& st) {
  json_type t{};
  if (auto e = v.type().get(t)) return st.Fail(e);
  switch (t) {
    case json_type::object: {
      auto got_o = v.get_object();
      if (auto e = got_o.error()) return st.Fail(e);
      simdjson::ondemand::object&& o = std::move(got_o).value_unsafe();
      if (!st.Enter()) return false;
      for (auto fr : o) {
        if (auto e = fr.error()) return st.Fail(e);
        simdjson::ondemand::field&& f = std::move(fr).value_unsafe();
        std::string_view k;
        if (!ReadKey(f, k, st)) return false;
        if (!SkipValue(f.value(), st)) return false;
      }
      st.Leave();
      return true;
    }
    case json_type::array: {
      auto got_a = v.get_array();
      if (auto e = got_a.error()) return st.Fail(e);
      simdjson::ondemand::array&& a = std::move(got_a).value_unsafe();
      if (!st.Enter()) return false;
      for (auto el : a) {
        if (auto e = el.error()) return st.Fail(e);
        simdjson::ondemand::value&& ev = std::move(el).value_unsafe();
        if (!SkipValue(ev, st)) return false;
      }
      st.Leave();
      return true;
    }
    case json_type::string: {
      // Only escapes need checking (stage 1 has checked the UTF-8 and the closing quote).
      std::string_view s;
      return ReadStringView(v, s, st);
    }
    case json_type::number: {
      // Any valid JSON number, whatever its size, checked as text and never converted (1e400
      // is no double). It is left for the enclosing object or array to step over.
      if (!IsJsonNumber(TrimRight(v.raw_json_token()))) return st.Fail(simdjson::NUMBER_ERROR);
      return true;
    }
    case json_type::boolean: {
      bool b;
      if (auto e = v.get_bool().get(b)) return st.Fail(e);
      return true;
    }
    case json_type::null: return ConsumeNull(v, st);
  }
  return st.Fail("unexpected JSON value");
}

bool ReadRaw(simdjson::ondemand::value& v, std::string& out, JsonDecodeState& st) {
  json_type t{};
  if (auto e = v.type().get(t)) return st.Fail(e);
  // The value's text runs from its first token to the token that follows it once it has been
  // checked (and so consumed) by SkipValue, less the white space in between.
  const std::string_view token = v.raw_json_token();
  if (!SkipValue(v, st)) return false;
  if (t == json_type::number) {  // a number is its token (SkipValue leaves it in place)
    out.assign(TrimRight(token));
    return true;
  }
  const char* start = token.data();
  if (t == json_type::null) {
    out.clear();  // null is the absent raw value
    return true;
  }
  const char* next = nullptr;
  if (v.current_location().get(next) != simdjson::SUCCESS || next == nullptr) next = st.document_end();
  std::string_view raw(start, static_cast<size_t>(next - start));
  out.assign(TrimRight(raw));
  return true;
}

Expected<void> ParseAndRun(std::string_view json, bool (*fn)(JsonValue&, JsonDecodeState&, void*), void* ctx,
                           const JsonPlace* place, bool padded) {
  static_assert(kJsonPadding >= simdjson::SIMDJSON_PADDING);
  SlotLease slot(tls_main);
  const char* buf = padded ? json.data() : slot->buffer.Fill(json);
  JsonDecodeState st;
  st.set_document_end(buf + json.size());
  // Text errors (found before any value is read) name no place, as for the whole document.
  auto failed = [&]() {
    if (place) {
      // Appended piece by piece: GCC 12 warns (-Wrestrict) on "[" + to_string(i) + "]" here.
      std::string index = "[";
      index += std::to_string(place->index);
      index += ']';
      st.AddKey(index);
      st.AddKey(place->key);
    }
    return Fail(st.ToError());
  };
  simdjson::ondemand::document doc;
  if (auto e = slot->parser.iterate(buf, json.size(), json.size() + simdjson::SIMDJSON_PADDING).get(doc)) {
    st.Fail(e);
    return Fail(st.ToError());
  }
  json_type t{};
  if (auto e = doc.type().get(t)) {
    st.Fail(e);
    return Fail(st.ToError());
  }
  // Scalars at the top level would need simdjson's separate root accessors; no record is one.
  if (t != json_type::object && t != json_type::array) {
    if (!place) {
      st.WrongType("object or array", t);
      return Fail(st.ToError());
    }
    // An element of a list of records: null is an empty record, anything else the wrong type.
    if (t == json_type::null) {
      bool is_null = false;
      if (auto e = doc.is_null().get(is_null)) {
        st.Fail(e);
        return failed();
      }
      if (!is_null) {
        st.Fail(simdjson::N_ATOM_ERROR);
        return failed();
      }
      return {};
    }
    st.WrongType("object", t);
    return failed();
  }
  if (place) st.set_depth(place->depth);
  simdjson::ondemand::value root;
  if (auto e = doc.get_value().get(root)) {
    st.Fail(e);
    return failed();
  }
  JsonValue root_value(root);
  if (!fn(root_value, st, ctx)) return failed();
  // Anything after the root value (other than white space) makes the document invalid.
  const char* where = nullptr;
  if (doc.current_location().get(where) == simdjson::SUCCESS && where != nullptr) {
    st.Fail("unexpected data after the top-level value");
    return failed();
  }
  return {};
}

}  // namespace detail
}  // namespace vantrell::support
