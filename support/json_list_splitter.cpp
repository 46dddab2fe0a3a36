/*
 * Walks a JSON object that arrives in pieces and hands each element of one top-level array to a
 * callback as raw text. Feed is a state machine whose position lives in members, so a piece may
 * end anywhere, even inside an escape. Text outside the array goes to rest_, where the array
 * itself is left as a bare pair of brackets for a later decoder. Only the separators between
 * elements are judged here; an unexpected byte elsewhere switches to copying the remainder
 * verbatim. Finish belongs after the last Feed, since only it moves a cut-off element into rest_.
 */
#include "support/json_list_splitter.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

namespace vantrell::support {

namespace {

// Bytes that the scanners stop at, one table per situation.
struct ByteSet {
  std::array<bool, 256> in{};
  constexpr ByteSet(std::string_view chars) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xE2 would otherwise give a
    // negative index.
    for (char c : chars) in[static_cast<unsigned char>(c)] = true;
  }
  bool operator()(char c) const { return in[static_cast<unsigned char>(c)]; }
};

constexpr ByteSet kStringStops("\"\\");
constexpr ByteSet kNestedStops("\"{}[]");
constexpr ByteSet kValueStops("\"{}[],");
constexpr ByteSet kScalarEnds(" \t\r\n,]}");

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What JSON decoders say of such framing errors.
constexpr std::string_view kBadStructure =
    "The JSON document has an improper structure: missing or superfluous commas, braces, missing keys, etc.";

}  // namespace

JsonListSplitter::JsonListSplitter(std::string key) : key_(std::move(key)) {}

// Acts only when the input ended inside an element. Elements already handed out never reached
// rest_, so a null stands in for each and the cut-off one keeps its index: after two elements and
// a partial {"a": the array in rest_ reads [null,null,{"a": with the break at index 2.
void JsonListSplitter::Finish() {
  if (state_ != State::kElement) return;
  for (size_t i = 0; i < count_; ++i) rest_.append("null,");
  rest_.append(element_);
  element_.clear();
  state_ = State::kWhole;
}

// Returns false so that Feed can return the call directly. The failure is sticky: a later piece is
// refused without being copied.
bool JsonListSplitter::Fail(std::string what) {
  error_ = std::move(what);
  state_ = State::kFailed;
  return false;
}

// Moves over an element that is a string, object or array and returns the position after the last
// byte used; done tells whether the element ended there. The other references carry the position
// between pieces and must be reset before each element. Brackets are counted, not matched by kind.
const char* JsonListSplitter::ScanNested(const char* p, const char* end, int& depth, bool& in_string, bool& escape,
                                         bool& done) {
  while (p < end) {
    if (in_string) {
      // The backslash was the last byte of the previous piece, so the byte skipped here is the one
      // it escapes, even if it is a quote.
      if (escape) {
        escape = false;
        ++p;
        continue;
      }
      // Most of a list's text is inside strings: jump to the next quote, then see whether an
      // odd run of backslashes before it escapes it.
      const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
      if (q == nullptr) {
        // The string goes on past this piece; a trailing odd run of backslashes escapes what
        // comes first in the next one.
        size_t run = 0;
        while (run < static_cast<size_t>(end - p) && end[-1 - static_cast<std::ptrdiff_t>(run)] == '\\') ++run;
        escape = run % 2 == 1;
        p = end;
        break;
      }
      // Two backslashes are an escaped backslash and the quote closes the string; after one or
      // three the quote is text. The count stops at p because earlier bytes are already accounted
      // for.
      size_t run = 0;
      while (q - static_cast<std::ptrdiff_t>(run) > p && q[-1 - static_cast<std::ptrdiff_t>(run)] == '\\') ++run;
      p = q + 1;
      if (run % 2 == 1) continue;  // an escaped quote
      in_string = false;
      // At depth 0 the element is itself a string, so its closing quote ends it.
      if (depth == 0) {
        done = true;
        return p;
      }
      continue;
    }
    while (p < end && !kNestedStops(*p)) ++p;
    if (p == end) break;
    const char c = *p++;
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (--depth <= 0) {
      done = true;
      return p;
    }
  }
  return p;
}

bool JsonListSplitter::Feed(std::string_view bytes, const ElementSink& sink) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  // Makes element offsets count from the start of the input: after a 10-byte piece, an element at
  // position 3 of the next one gets offset 13.
  const size_t base = fed_;
  fed_ += bytes.size();
  while (p < end) {
    switch (state_) {
      case State::kFailed:
        return false;

      case State::kWhole:
      case State::kDone:
        rest_.append(p, end);
        return true;

      case State::kStart:
        if (IsSpace(*p)) {
          rest_.push_back(*p++);
        } else if (*p == '{') {
          rest_.push_back(*p++);
          state_ = State::kKey;
        } else {
          state_ = State::kWhole;  // not an object: its decoder says so
        }
        break;

      case State::kKey:
        if (IsSpace(*p)) {
          rest_.push_back(*p++);
        } else if (*p == '"') {
          rest_.push_back(*p++);
          key_text_.clear();
          key_escaped_ = false;
          state_ = State::kKeyText;
        } else if (*p == '}') {
          rest_.push_back(*p++);
          state_ = State::kDone;
        } else {
          // The byte is not consumed, so the next turn of the loop copies it and what follows.
          state_ = State::kWhole;
        }
        break;

      case State::kKeyText: {
        const char* q = p;
        while (q < end && !kStringStops(*q)) ++q;
        // Appended, not assigned, because a key may be split between pieces.
        key_text_.append(p, q);
        rest_.append(p, q);
        p = q;
        if (p == end) break;
        if (*p == '\\') {
          // An escaped key is not matched here; the rest's decoder reads it (and its value).
          key_escaped_ = true;
          state_ = State::kWhole;
          break;
        }
        rest_.push_back(*p++);  // the closing quote
        state_ = State::kColon;
        break;
      }

      case State::kColon:
        if (IsSpace(*p)) {
          rest_.push_back(*p++);
        } else if (*p == ':') {
          rest_.push_back(*p++);
          state_ = State::kValueStart;
        } else {
          state_ = State::kWhole;
        }
        break;

      case State::kValueStart:
        if (IsSpace(*p)) {
          rest_.push_back(*p++);
        } else if (*p == '[' && !key_escaped_ && key_text_ == key_) {
          rest_.push_back(*p++);
          first_element_ = true;
          state_ = State::kItemsNext;
        } else {
          // The first byte stays unread so that kValue sees an opening quote or bracket and tracks
          // it.
          depth_ = 0;
          in_string_ = false;
          escape_ = false;
          state_ = State::kValue;
        }
        break;

      case State::kValue: {
        // A member that is not the array: kept in the rest up to the ',' or '}' that ends it.
        const char* q = p;
        while (q < end) {
          if (in_string_) {
            if (escape_) {
              escape_ = false;
              ++q;
              continue;
            }
            while (q < end && !kStringStops(*q)) ++q;
            if (q == end) break;
            if (*q++ == '\\') {
              escape_ = true;
            } else {
              in_string_ = false;
            }
            continue;
          }
          while (q < end && !kValueStops(*q)) ++q;
          if (q == end) break;
          const char c = *q;
          if (c == '"') {
            in_string_ = true;
          } else if (c == '{' || c == '[') {
            ++depth_;
          } else if (c == ',' || c == '}' || c == ']') {
            // Leaves the scan loop with the ending byte unread. For [1,2], the bracket raises the
            // depth to 1, the inner comma is passed over, and only the next comma at depth 0 ends
            // the member.
            if (depth_ == 0) break;
            if (c != ',') --depth_;
          }
          ++q;
        }
        rest_.append(p, q);
        p = q;
        if (p == end) break;
        // At the end of the member.
        const char c = *p++;
        rest_.push_back(c);
        if (c == ',') {
          state_ = State::kKey;
        } else if (c == '}') {
          state_ = State::kDone;
        } else {
          state_ = State::kWhole;  // a stray ']': the rest's decoder reports it
        }
        break;
      }

      case State::kItemsNext:
        if (IsSpace(*p)) {
          ++p;
        } else if (*p == ']') {
          // The flag holds only straight after the opening bracket, so [] passes and [1,] fails.
          if (!first_element_) return Fail(std::string(kBadStructure));  // a comma before the end
          rest_.push_back(*p++);
          depth_ = 0;
          in_string_ = false;
          escape_ = false;
          state_ = State::kValue;  // the array ends the member's value
        } else if (*p == ',') {
          return Fail(std::string(kBadStructure));
        } else {
          element_.clear();
          element_offset_ = base + static_cast<size_t>(p - bytes.data());
          depth_ = 0;
          in_string_ = false;
          escape_ = false;
          scalar_ = !(*p == '{' || *p == '[' || *p == '"');
          state_ = State::kElement;
        }
        break;

      case State::kElement: {
        bool done = false;
        const char* q = p;
        if (scalar_) {
          while (q < end && !kScalarEnds(*q)) ++q;
          // A scalar has no closing byte: 12 at the end of a piece may continue as 123 in the
          // next. It is done only once a delimiter is seen, which is left for kItemsAfter.
          done = q < end;
        } else {
          q = ScanNested(p, end, depth_, in_string_, escape_, done);
        }
        element_.append(p, q);
        p = q;
        if (!done) break;
        // State and count move on before the call. If the sink returns false, the remainder of
        // this piece goes unread although fed_ already includes it, and the state is not kFailed.
        state_ = State::kItemsAfter;
        const size_t index = count_++;
        if (!sink(element_, index)) return false;
        break;
      }

      case State::kItemsAfter:
        if (IsSpace(*p)) {
          ++p;
        } else if (*p == ',') {
          ++p;
          first_element_ = false;
          state_ = State::kItemsNext;
        } else if (*p == ']') {
          rest_.push_back(*p++);
          depth_ = 0;
          in_string_ = false;
          escape_ = false;
          state_ = State::kValue;
        } else {
          return Fail(std::string(kBadStructure));
        }
        break;
    }
  }
  // The piece is used up; this is false only for an empty piece given after a failure.
  return state_ != State::kFailed;
}

}  // namespace vantrell::support
