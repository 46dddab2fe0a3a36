#include "preflight/manifest.h"

#include <simdjson.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <spanstream>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "support/json_string.h"

namespace vantrell::preflight {

namespace {

constexpr std::string_view kYamlTagPrefix = "tag:yaml.org,2002:";

bool OneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

bool AllDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                               : c >= '0' && c < static_cast<char>('0' + base);
    if (!ok) return false;
  }
  return true;
}

// The float form of YAML 1.1 plain scalars: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsYamlFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t frac = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac;
    if (digits == 0 && frac == 0) return false;
  } else if (digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

// An integer in one of the forms Go's strconv.ParseInt(s, 0, 64) takes (sign, then 0x, 0o, 0b,
// a leading 0 for octal, or decimal), underscores already removed. Empty when it is none, or
// out of the range of 64 bits.
std::optional<std::string> YamlInteger(std::string_view s) {
  bool negative = false;
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16, digits.remove_prefix(2);
  } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'o' || digits[1] == 'O')) {
    base = 8, digits.remove_prefix(2);
  } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
    base = 2, digits.remove_prefix(2);
  } else if (digits.size() > 1 && digits[0] == '0') {
    base = 8, digits.remove_prefix(1);
  }
  if (!AllDigits(digits, base)) return std::nullopt;
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  if (negative) {
    if (magnitude > uint64_t{1} << 63) return std::nullopt;
    return magnitude == 0 ? std::string("0") : "-" + std::to_string(magnitude);
  }
  return std::to_string(magnitude);
}

// Where the next node of a document goes.
enum class Position { kRoot, kKey, kValue, kElement };

// Builds the JSON text of each document (or of each item of a list document) from yaml-cpp's
// events, without a node tree in between.
class JsonBuilder final : public YAML::EventHandler {
 public:
  JsonBuilder(const ReadLimits& limits, ManifestSink& sink) : limits_(limits), sink_(sink) {}

  void OnDocumentStart(const YAML::Mark& mark) override {
    document_start_ = mark.pos;
    out_.clear();
    stack_.clear();
    anchors_.clear();
    anchor_bytes_ = 0;
    broken_ = false;
    list_ = false;
    root_done_ = false;
    object_base_ = 0;
    root_line_ = mark.line + 1;
    root_key_.clear();
    root_is_null_ = false;
  }

  // Where the last document started (the offset in the stream; -1 before the first).
  int DocumentStart() const { return document_start_; }
  int RootLine() const { return root_line_; }

  void OnDocumentEnd() override {
    if (broken_ || list_ || root_is_null_ || !root_done_) return;
    sink_.Object(ManifestObject{out_, root_line_});
  }

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (broken_) return;
    const Position pos = Where();
    if (pos == Position::kRoot) {
      root_is_null_ = true;  // an empty document (only comments, or nothing between markers)
      root_done_ = true;
      return;
    }
    Scalar(mark, pos, anchor, pos == Position::kKey ? "\"null\"" : "null", "null");
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (broken_) return;
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) return Break(mark, "an alias refers to a node that contains it");
    if (!Charge(mark, it->second.size())) return;
    const Position pos = Where();
    if (pos == Position::kKey && (it->second.empty() || it->second.front() != '"'))
      return Break(mark, "a mapping key is not a scalar (complex keys are not supported)");
    const std::string fragment = it->second;  // the map may rehash below
    Scalar(mark, pos, 0, fragment, "");
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    if (broken_) return;
    const Position pos = Where();
    if (pos == Position::kKey) {
      if (tag == "?" && value == "<<") return Break(mark, "merge keys (<<) are not supported");
      std::string key;
      support::AppendJsonString(key, value);
      return Scalar(mark, pos, anchor, key, value);
    }
    std::string token;
    if (!Resolve(mark, tag, value, token)) return;
    Scalar(mark, pos, anchor, token, "");
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(mark, anchor, false);
  }
  void OnSequenceEnd() override { Close(']'); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(mark, anchor, true);
  }
  void OnMapEnd() override { Close('}'); }

 private:
  struct Frame {
    bool map = false;
    bool key_next = true;  // maps: the next node is a key
    bool items = false;    // the root's "items" sequence: each element is an object of its own
    size_t count = 0;      // entries (maps) or elements (sequences) written
    size_t start = 0;      // where the node's text starts in out_
    YAML::anchor_t anchor = 0;
    int line = 0;
  };

  Position Where() const {
    if (stack_.empty()) return Position::kRoot;
    const Frame& top = stack_.back();
    if (!top.map) return Position::kElement;
    return top.key_next ? Position::kKey : Position::kValue;
  }

  void Break(const YAML::Mark& mark, std::string message) {
    broken_ = true;
    sink_.Fault(mark.line + 1, std::move(message));
  }

  // Counts `bytes` kept or written again because of anchors and aliases.
  bool Charge(const YAML::Mark& mark, size_t bytes) {
    anchor_bytes_ += bytes;
    if (anchor_bytes_ <= limits_.max_alias_bytes) return true;
    Break(mark, fmt::format("anchors and aliases expand to more than {} bytes", limits_.max_alias_bytes));
    return false;
  }

  bool CheckSize(const YAML::Mark& mark) {
    if (out_.size() - object_base_ <= limits_.max_object_bytes) return true;
    Break(mark, fmt::format("an object is larger than {} bytes", limits_.max_object_bytes));
    return false;
  }

  // Writes what comes before a node at `pos` (a separating comma) and notes where an item
  // of a list starts.
  void Before(Position pos, int line) {
    if (pos == Position::kRoot) {
      root_line_ = line;
      return;
    }
    Frame& top = stack_.back();
    if (pos == Position::kKey || pos == Position::kElement) {
      if (top.count > 0) out_.push_back(',');
    }
    if (top.items) object_base_ = out_.size();
  }

  // Books a finished node that started at `start` (line `line`, anchor `anchor`).
  void After(const YAML::Mark& mark, Position pos, size_t start, int line, YAML::anchor_t anchor) {
    if (anchor != 0) {
      if (!Charge(mark, out_.size() - start)) return;
      anchors_[anchor] = out_.substr(start);
    }
    if (!CheckSize(mark)) return;
    switch (pos) {
      case Position::kRoot:
        root_done_ = true;
        return;
      case Position::kKey:
        out_.push_back(':');
        stack_.back().key_next = false;
        return;
      case Position::kValue:
        stack_.back().key_next = true;
        ++stack_.back().count;
        return;
      case Position::kElement: {
        Frame& top = stack_.back();
        ++top.count;
        if (top.items) {
          sink_.Object(ManifestObject{std::string_view(out_).substr(start), line});
          out_.resize(start);
          object_base_ = out_.size();
        }
        return;
      }
    }
  }

  // `text` is the node's JSON; `raw_key` its text when it is a key of the root mapping.
  void Scalar(const YAML::Mark& mark, Position pos, YAML::anchor_t anchor, std::string_view text,
              std::string_view raw_key) {
    const int line = mark.line + 1;
    Before(pos, line);
    const size_t start = out_.size();
    out_.append(text);
    if (pos == Position::kKey && stack_.size() == 1) root_key_.assign(raw_key);
    After(mark, pos, start, line, anchor);
  }

  void Open(const YAML::Mark& mark, YAML::anchor_t anchor, bool map) {
    if (broken_) return;
    const Position pos = Where();
    if (pos == Position::kKey) return Break(mark, "a mapping key is not a scalar (complex keys are not supported)");
    const int line = mark.line + 1;
    Before(pos, line);
    Frame frame;
    frame.map = map;
    frame.start = out_.size();
    frame.anchor = anchor;
    frame.line = line;
    // The items of a list stream out one by one, unless an anchor spans the whole list
    // (then an alias could need it all).
    if (!map && pos == Position::kValue && stack_.size() == 1 && root_key_ == "items" &&
        stack_.front().anchor == 0 && anchor == 0) {
      frame.items = true;
      list_ = true;
    }
    out_.push_back(map ? '{' : '[');
    stack_.push_back(frame);
    last_mark_ = mark;
  }

  void Close(char bracket) {
    if (broken_) return;
    const Frame frame = stack_.back();
    stack_.pop_back();
    out_.push_back(bracket);
    After(last_mark_, Where(), frame.start, frame.line, frame.anchor);
  }

  // The JSON token of a scalar that is not a key.
  bool Resolve(const YAML::Mark& mark, const std::string& tag, const std::string& value, std::string& token) {
    last_mark_ = mark;
    if (tag == "!" || tag == std::string(kYamlTagPrefix) + "str" || tag == std::string(kYamlTagPrefix) + "binary" ||
        (tag != "?" && !tag.starts_with(kYamlTagPrefix))) {
      support::AppendJsonString(token, value);
      return true;
    }
    if (OneOf(value, {"", "~", "null", "Null", "NULL"})) return token = "null", true;
    if (OneOf(value, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}))
      return token = "true", true;
    if (OneOf(value, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}))
      return token = "false", true;
    if (OneOf(value, {".nan", ".NaN", ".NAN", ".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf",
                      "-.INF"})) {
      Break(mark, fmt::format("the value {} has no JSON form", value));
      return false;
    }
    const char c = value.front();
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
      std::string plain = value;
      std::erase(plain, '_');
      if (auto integer = YamlInteger(plain)) return token = std::move(*integer), true;
      if (IsYamlFloat(plain)) {
        const double d = std::strtod(plain.c_str(), nullptr);
        if (!std::isfinite(d)) {
          Break(mark, fmt::format("the value {} has no JSON form", value));
          return false;
        }
        token = fmt::format("{}", d);
        return true;
      }
    }
    support::AppendJsonString(token, value);
    return true;
  }

  const ReadLimits& limits_;
  ManifestSink& sink_;
  int document_start_ = -1;
  std::string out_;
  std::vector<Frame> stack_;
  std::unordered_map<YAML::anchor_t, std::string> anchors_;
  size_t anchor_bytes_ = 0;
  size_t object_base_ = 0;
  bool broken_ = false;
  bool list_ = false;
  bool root_done_ = false;
  bool root_is_null_ = false;
  int root_line_ = 1;
  std::string root_key_;
  YAML::Mark last_mark_;
};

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
    sink.Fault(at ? LineAt(at, counted, line) : 0, fmt::format("JSON: {}", simdjson::error_message(e)));
  };
  // The on-demand parser checks only what it walks: the text of an item (or of the whole
  // document) is checked whole before it is handed out as JSON. Returns false when it is not
  // JSON, which ends the document.
  simdjson::dom::parser checker;
  auto emit = [&](std::string_view json) {
    const int at = LineAt(json.data(), counted, line);
    if (json.size() > limits.max_object_bytes) {
      sink.Fault(at, fmt::format("an object is larger than {} bytes", limits.max_object_bytes));
      return true;
    }
    simdjson::dom::element checked;
    if (auto e = checker.parse(json.data(), json.size()).get(checked)) {
      sink.Fault(at, fmt::format("JSON: {}", simdjson::error_message(e)));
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

void ReadYaml(std::istream& in, const ReadLimits& limits, ManifestSink& sink) {
  try {
    YAML::Parser parser(in);
    JsonBuilder builder(limits, sink);
    // On some broken streams yaml-cpp starts a document at the same place again and again;
    // no two documents can start at one place, so that ends the file.
    int last_start = -1;
    while (parser.HandleNextDocument(builder)) {
      if (builder.DocumentStart() == last_start) {
        sink.Fault(builder.RootLine(), "YAML: the text cannot be read on from here");
        break;
      }
      last_start = builder.DocumentStart();
    }
  } catch (const YAML::Exception& e) {
    // e.msg without the position yaml-cpp prefixes to what(); the line is reported apart.
    sink.Fault(e.mark.is_null() ? 0 : e.mark.line + 1, "YAML: " + e.msg);
  } catch (const std::exception& e) {
    sink.Fault(0, fmt::format("YAML: {}", e.what()));
  }
}

void ReadYaml(std::string_view bytes, const ReadLimits& limits, ManifestSink& sink) {
  std::ispanstream in(std::span<const char>(bytes.data(), bytes.size()));
  ReadYaml(in, limits, sink);
}

struct JsonStreamReader::Checker {
  simdjson::dom::parser parser;
};

JsonStreamReader::JsonStreamReader(const ReadLimits& limits, ManifestSink& sink)
    : limits_(limits), sink_(sink), checker_(std::make_unique<Checker>()), splitter_("items") {}

JsonStreamReader::~JsonStreamReader() = default;

bool JsonStreamReader::Feed(std::string_view bytes) {
  if (stopped_) return false;
  chunk_ = bytes;
  counted_ = 0;
  counted_line_ = base_line_;
  const bool ok = splitter_.Feed(bytes, [&](std::string_view element, size_t) {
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
      sink_.Fault(line, fmt::format("an object is larger than {} bytes", limits_.max_object_bytes));
      return true;
    }
    // The splitter checks only what separates the items: the item's own text is checked whole
    // here, so that what the sink gets is JSON.
    simdjson::dom::element checked;
    if (auto e = checker_->parser.parse(element.data(), element.size()).get(checked)) {
      sink_.Fault(line, fmt::format("JSON: {}", simdjson::error_message(e)));
      stopped_ = true;
      return false;
    }
    sink_.Object(ManifestObject{element, line});
    return true;
  });
  base_line_ = counted_line_ + static_cast<int>(std::count(chunk_.data() + counted_, chunk_.data() + chunk_.size(), '\n'));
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

Format DetectFormat(std::string_view name, std::string_view head) {
  if (name.ends_with(".json")) return Format::kJson;
  if (name.ends_with(".yaml") || name.ends_with(".yml")) return Format::kYaml;
  const size_t first = head.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && head[first] == '{' ? Format::kJson : Format::kYaml;
}

bool LooksBinary(std::string_view head) { return head.find('\0') != std::string_view::npos; }

}  // namespace vantrell::preflight
