// Splits a list answer as its text arrives: each element of one array member of the top-level
// object (a list's "items") is handed out on its own, so that it can be decoded while the rest
// of the list is still on the way and memory holds one element at a time. Everything else (the
// object's other members, the array's brackets) is kept as the rest of the document, which the
// caller decodes once the text is complete; that decode checks all that is outside the elements.
//
// The splitter checks only the framing it needs: what separates the elements. Each element's
// own text is handed out as found and must be checked by the decoder it goes to, and so must
// the rest. An answer of another shape (not an object, a key spelt with escapes, an array that
// is null or not an array) is kept whole in the rest, where the decoder finds what it holds.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vantrell::support {

class JsonListSplitter {
 public:
  // Receives each element of the array: its text (without the white space around it) and its
  // index. Returning false stops the split. The text is followed by kJsonPadding readable bytes
  // (support/json/fields.h), so that a parser can read it where it lies: it lies in the bytes
  // fed when they have that room after them (`padded`) and the element is within them, and in
  // a copy of its own otherwise.
  using ElementSink = std::function<bool(std::string_view element, size_t index)>;

  // Splits out the elements of the array under `key` (matched as written, without escapes).
  explicit JsonListSplitter(std::string key = "items");

  // Takes the next bytes of the text. False when the sink returned false or the separators of
  // the array are wrong (failed() and error() tell); nothing more is taken after that.
  // `padded`: kJsonPadding bytes after `bytes` are readable.
  bool Feed(std::string_view bytes, const ElementSink& sink, bool padded = false);

  // Called after the last byte. When the text ended inside an element, that element is put
  // back into the rest behind one null per element handed out, so that decoding the rest fails
  // as decoding the whole text would, at the same index.
  void Finish();

  // The text less the elements handed out ("items":[] in their place); whole after Finish.
  const std::string& Rest() const { return rest_; }

  size_t Elements() const { return count_; }
  // How many arrays under the key were split out (a repeated key splits each of them).
  size_t Arrays() const { return arrays_; }

  // Tests: scan with the baseline target's vectors even where the CPU has wider ones (the
  // scanner is chosen at run time), or with the best again. Not for use while splitting.
  static void UseBaselineScanner(bool on);

  // Where the element last handed out starts: its offset in the whole text fed so far.
  size_t ElementOffset() const { return element_offset_; }
  bool failed() const { return state_ == State::kFailed; }
  // What is wrong with the separators (in the words of the JSON decoder).
  const std::string& error() const { return error_; }

 private:
  enum class State {
    kStart,       // before the top-level value
    kKey,         // in the top-level object, before a key or its end
    kKeyText,     // in a top-level key
    kColon,       // after a top-level key
    kValueStart,  // before a top-level member's value
    kValue,       // in a top-level member's value (kept in the rest)
    kItemsNext,   // in the array, before an element (or its end when it is empty)
    kElement,     // in an element
    kItemsAfter,  // in the array, after an element
    kDone,        // after the top-level object (the rest takes what follows)
    kWhole,       // the text is kept whole in the rest
    kFailed,
  };

  bool Fail(std::string what);
  // Scans an element or a member's value from `p`; returns the position after the scanned part.
  const char* ScanNested(const char* p, const char* end, int& depth, bool& in_string, bool& escape, bool& done);

  std::string key_;
  State state_ = State::kStart;
  std::string key_text_;
  bool key_escaped_ = false;
  bool first_element_ = true;
  // Element (and member value) scanning.
  int depth_ = 0;
  bool in_string_ = false;
  bool escape_ = false;
  bool scalar_ = false;  // the element is a number or literal, ended by what follows it
  std::string element_;
  std::string rest_;
  size_t count_ = 0;
  size_t arrays_ = 0;
  size_t fed_ = 0;             // bytes taken by earlier Feed calls
  size_t element_offset_ = 0;  // where the current element starts
  std::string error_;
};

}  // namespace vantrell::support
