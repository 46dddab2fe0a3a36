// The JSON reader: one document streamed in pieces, a list's items handed out one at a time, or
// a stream of JSON values (see manifest.h).
#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "preflight/manifest.h"

namespace vantrell::preflight {

namespace {

std::string JsonFault(simdjson::error_code e) {
  if (e == simdjson::DEPTH_ERROR) return fmt::format("JSON: collections nest deeper than {} levels", kMaxNesting);
  return fmt::format("JSON: {}", simdjson::error_message(e));
}

// The 1-based line of `at` in `text`, counted on from (`from`, `line`).
int LineAt(const char* at, const char*& from, int& line) {
  line += static_cast<int>(std::count(from, at, '\n'));
  from = at;
  return line;
}

void ReadJsonPadded(simdjson::padded_string_view text, const ReadLimits& limits, ManifestSink& sink) {
  simdjson::ondemand::parser parser;
  const char* const base = text.data();
  const char* counted = base;
  int line = 1;
  auto fail = [&](simdjson::error_code e, const char* at) {
    sink.Fault(at ? LineAt(at, counted, line) : 0, JsonFault(e));
  };
  // The on-demand parser checks only what it walks: the text of an item (or of the whole
  // document) is checked whole before it is handed out as JSON. Returns false when it is not
  // JSON, which ends the document.
  simdjson::dom::parser checker;
  [[maybe_unused]] const auto allocated = checker.allocate(size_t{1} << 16, kMaxNesting);
  auto emit = [&](std::string_view json) {
    const int at = LineAt(json.data(), counted, line);
    if (json.size() > limits.max_object_bytes) {
      sink.Fault(at, fmt::format("JSON: an object is larger than {}", SizeText(limits.max_object_bytes)));
      return true;
    }
    simdjson::dom::element checked;
    if (auto e = checker.parse(json.data(), json.size()).get(checked)) {
      sink.Fault(at, JsonFault(e));
      return false;
    }
    sink.Object(ManifestObject{json, at});
    return true;
  };

  simdjson::ondemand::document doc;
  if (auto e = parser.iterate(text).get(doc)) return fail(e, nullptr);
  simdjson::ondemand::json_type type;
  if (auto e = doc.type().get(type)) return fail(e, nullptr);
  if (type != simdjson::ondemand::json_type::object) {
    sink.Fault(1, "JSON: the document is not an object");
    return;
  }
  simdjson::ondemand::object root;
  if (auto e = doc.get_object().get(root)) return fail(e, nullptr);
  bool list = false;
  for (auto field_result : root) {
    simdjson::ondemand::field field;
    if (auto e = std::move(field_result).get(field)) return fail(e, doc.current_location().value_unsafe());
    std::string_view key;
    if (auto e = field.unescaped_key().get(key)) return fail(e, doc.current_location().value_unsafe());
    if (key != "items") continue;  // the value is skipped as the loop goes on
    simdjson::ondemand::value items = field.value();
    simdjson::ondemand::json_type items_type;
    if (auto e = items.type().get(items_type)) return fail(e, doc.current_location().value_unsafe());
    if (items_type != simdjson::ondemand::json_type::array) continue;
    list = true;
    simdjson::ondemand::array array;
    if (auto e = items.get_array().get(array)) return fail(e, doc.current_location().value_unsafe());
    for (auto element_result : array) {
      simdjson::ondemand::value element;
      if (auto e = std::move(element_result).get(element)) return fail(e, doc.current_location().value_unsafe());
      simdjson::ondemand::json_type element_type;
      if (auto e = element.type().get(element_type)) return fail(e, doc.current_location().value_unsafe());
      std::string_view json;
      if (element_type == simdjson::ondemand::json_type::object) {
        simdjson::ondemand::object o;
        if (auto e = element.get_object().get(o)) return fail(e, doc.current_location().value_unsafe());
        if (auto e = o.raw_json().get(json)) return fail(e, doc.current_location().value_unsafe());
      } else if (element_type == simdjson::ondemand::json_type::array) {
        simdjson::ondemand::array a;
        if (auto e = element.get_array().get(a)) return fail(e, doc.current_location().value_unsafe());
        if (auto e = a.raw_json().get(json)) return fail(e, doc.current_location().value_unsafe());
      } else {
        json = element.raw_json_token();
        while (!json.empty() && std::strchr(" \t\r\n", json.back()) != nullptr) json.remove_suffix(1);
      }
      if (!emit(json)) return;
    }
  }
  // Anything after the root value (other than white space) makes the document invalid.
  if (const char* at = nullptr; doc.current_location().get(at) == simdjson::SUCCESS && at != nullptr) {
    sink.Fault(LineAt(at, counted, line), "JSON: unexpected data after the top-level value");
    return;
  }
  if (list) return;
  // Not a list: the document itself is the object (white space around it left out).
  std::string_view whole(base, text.length());
  const size_t first = whole.find_first_not_of(" \t\r\n");
  const size_t last = whole.find_last_not_of(" \t\r\n");
  (void)emit(whole.substr(first, last - first + 1));
}

}  // namespace

// Checks an item whole; an item of a list is two levels below the document's top.
struct JsonStreamReader::Checker {
  Checker() { [[maybe_unused]] const auto e = parser.allocate(size_t{1} << 16, kMaxNesting - 2); }
  simdjson::dom::parser parser;
};

namespace {

// Follows the nesting of JSON text a byte at a time, what strings hold aside.
struct Nesting {
  int depth = 0;
  bool in_string = false, escape = false;

  // Takes the next byte; false when it lies in a string (its closing quote included).
  bool Step(char c) {
    if (in_string) {
      if (escape) escape = false;
      else if (c == '\\') escape = true;
      else if (c == '"') in_string = false;
      return false;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') --depth;
    return true;
  }
};

// Where the first top-level value of `text` ends (just after it), or npos when it does not end
// within `text` or `text` holds no object or array first.
size_t FirstValueEnd(std::string_view text) {
  Nesting nesting;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!nesting.Step(c)) continue;
    if (c == '}' || c == ']') {
      if (nesting.depth == 0) return i + 1;
      if (nesting.depth < 0) return std::string_view::npos;
    } else if (c != '"' && nesting.depth == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// Adds `shift` lines to what a reader of one value of a stream reports.
class ShiftedSink final : public ManifestSink {
 public:
  ShiftedSink(ManifestSink& sink, int shift) : sink_(sink), shift_(shift) {}
  void Object(const ManifestObject& object) override {
    ManifestObject shifted = object;
    shifted.line = object.line > 0 ? object.line + shift_ : 0;
    sink_.Object(shifted);
  }
  void Fault(int line, std::string message) override {
    sink_.Fault(line > 0 ? line + shift_ : shift_ + 1, std::move(message));
  }

 private:
  ManifestSink& sink_;
  int shift_;
};

}  // namespace

// Cuts a stream of JSON objects or arrays (white space between them) into values, each read as
// a document of its own once complete: memory holds one value.
struct JsonStreamReader::Stream {
  std::string value;  // the value being cut out
  Nesting nesting;
  int line = 1;        // the line at the next byte
  int value_line = 1;  // where `value` starts
  bool failed = false;

  // False once the text proved no stream of values (reported).
  bool Feed(std::string_view bytes, const ReadLimits& limits, ManifestSink& sink) {
    for (const char c : bytes) {
      if (nesting.depth == 0) {
        if (c == '\n') ++line;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c != '{' && c != '[') {
          sink.Fault(line, "JSON: a stream of JSON objects holds something that is no object at the top level");
          return !(failed = true);
        }
        value_line = line;
      }
      value.push_back(c);
      if (c == '\n') ++line;
      if (!nesting.Step(c)) continue;
      if ((c == '}' || c == ']') && nesting.depth == 0) {
        ShiftedSink shifted(sink, value_line - 1);
        ReadJson(value, limits, shifted);
        value.clear();
      }
      if (value.size() > limits.max_object_bytes) {
        sink.Fault(value_line, fmt::format("JSON: an object is larger than {}", SizeText(limits.max_object_bytes)));
        return !(failed = true);
      }
    }
    return true;
  }

  void Finish(ManifestSink& sink) {
    if (!failed && nesting.depth > 0) sink.Fault(value_line, "JSON: the text ends inside an object");
  }
};

JsonStreamReader::JsonStreamReader(const ReadLimits& limits, ManifestSink& sink)
    : limits_(limits), sink_(sink), checker_(std::make_unique<Checker>()), splitter_("items") {}

JsonStreamReader::~JsonStreamReader() = default;

bool JsonStreamReader::Feed(std::string_view bytes) {
  if (stopped_) return false;
  if (!started_ && !bytes.empty()) {
    started_ = true;
    // One value first and more after it, within what a file's first read holds: a stream.
    constexpr size_t kProbe = 64 * 1024;
    const std::string_view probe = bytes.substr(0, kProbe);
    const size_t end = FirstValueEnd(probe);
    if (end != std::string_view::npos && probe.find_first_not_of(" \t\r\n", end) != std::string_view::npos)
      stream_ = std::make_unique<Stream>();
  }
  if (stream_) {
    if (!stream_->Feed(bytes, limits_, sink_)) stopped_ = true;
    return !stopped_;
  }
  return FeedList(bytes);
}

// The list's apiVersion and kind, read from what precedes its items (the rest so far).
void JsonStreamReader::NoteListType() {
  std::string head = splitter_.Rest();
  head += "]}";
  simdjson::dom::element doc;
  if (checker_->parser.parse(head).get(doc)) return;
  std::string_view value;
  if (!doc["kind"].get(value)) list_kind_.assign(value);
  if (!doc["apiVersion"].get(value)) list_api_version_.assign(value);
}

bool JsonStreamReader::FeedList(std::string_view bytes) {
  chunk_ = bytes;
  counted_ = 0;
  counted_line_ = base_line_;
  const bool ok = splitter_.Feed(bytes, [&](std::string_view element, size_t index) {
    if (index == 0) NoteListType();
    const size_t offset = splitter_.ElementOffset();
    int line;
    if (offset >= base_) {
      // Items come in order: count on from where the last one started.
      const size_t at = offset - base_;
      counted_line_ += static_cast<int>(std::count(chunk_.data() + counted_, chunk_.data() + at, '\n'));
      counted_ = at;
      line = counted_line_;
    } else {
      // Started in an earlier piece: its own text runs from there to this piece.
      const size_t before = std::min(element.size(), base_ - offset);
      line = base_line_ - static_cast<int>(std::count(element.data(), element.data() + before, '\n'));
    }
    if (element.size() > limits_.max_object_bytes) {
      sink_.Fault(line, fmt::format("JSON: an object is larger than {}", SizeText(limits_.max_object_bytes)));
      return true;
    }
    // The splitter checks only what separates the items: the item's own text is checked whole
    // here, so that what the sink gets is JSON.
    simdjson::dom::element checked;
    if (auto e = checker_->parser.parse(element.data(), element.size()).get(checked)) {
      sink_.Fault(line, JsonFault(e));
      stopped_ = true;
      return false;
    }
    sink_.Object(ManifestObject{element, line, static_cast<int>(index), list_api_version_, list_kind_});
    return true;
  });
  base_line_ = counted_line_ +
               static_cast<int>(std::count(chunk_.data() + counted_, chunk_.data() + chunk_.size(), '\n'));
  base_ += bytes.size();
  chunk_ = {};
  return ok;
}

namespace {

// Holds what the rest of a split list gives until the whole rest proved readable.
class HeldSink final : public ManifestSink {
 public:
  void Object(const ManifestObject& object) override { objects.emplace_back(std::string(object.json), object.line); }
  void Fault(int line, std::string message) override { faults.emplace_back(line, std::move(message)); }
  std::vector<std::pair<std::string, int>> objects;
  std::vector<std::pair<int, std::string>> faults;
};

}  // namespace

void JsonStreamReader::Finish() {
  if (stopped_) return;
  if (stream_) return stream_->Finish(sink_);
  if (splitter_.failed()) {
    sink_.Fault(0, "JSON: items: " + splitter_.error());
    return;
  }
  splitter_.Finish();
  // The rest: the whole document when it is no list, else the list less its items.
  std::string rest = splitter_.Rest();
  const bool split = splitter_.Elements() > 0;
  HeldSink held;
  try {
    rest.reserve(rest.size() + simdjson::SIMDJSON_PADDING);
    ReadJsonPadded(simdjson::padded_string_view(rest.data(), rest.size(), rest.capacity()), limits_, held);
  } catch (const std::exception& e) {
    held.faults.emplace_back(0, fmt::format("JSON: {}", e.what()));
  }
  // Lines in the rest of a split list are not the file's.
  for (const auto& [line, message] : held.faults) sink_.Fault(split ? 0 : line, message);
  if (!held.faults.empty()) return;
  for (const auto& [json, line] : held.objects) sink_.Object(ManifestObject{json, split ? 0 : line});
}

void ReadJson(std::string_view bytes, const ReadLimits& limits, ManifestSink& sink) {
  JsonStreamReader reader(limits, sink);
  reader.Feed(bytes);
  reader.Finish();
}

}  // namespace vantrell::preflight
