#include "preflight/manifest.h"

#include <simdjson.h>
#include <yaml.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "support/json/strings.h"

namespace vantrell::preflight {

std::string SizeText(size_t bytes) {
  if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes >= (size_t{1} << 10) && bytes % (size_t{1} << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

namespace {

std::string JsonFault(simdjson::error_code e) {
  if (e == simdjson::DEPTH_ERROR) return fmt::format("JSON: collections nest deeper than {} levels", kMaxNesting);
  return fmt::format("JSON: {}", simdjson::error_message(e));
}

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

// A node's anchor as the builder knows it: a number given anew to every anchored node of a
// document (0: none), so that an alias names the latest node of its anchor.
using AnchorId = size_t;

// The parser's position of an event: the 0-based line.
struct Mark {
  int line = 0;
};

bool IsNullText(std::string_view s) { return OneOf(s, {"", "~", "null", "Null", "NULL"}); }

// Builds the JSON text of each document (or of each item of a list document) from the parser's
// events, without a node tree in between. A scalar's tag is "?" when it is plain and has none
// (its text types it), "!" when it is quoted or a block and has none (a string), else its tag.
class JsonBuilder {
 public:
  static constexpr size_t kAnchorBookkeeping = 64;

  JsonBuilder(const ReadLimits& limits, ManifestSink& sink) : limits_(limits), sink_(sink) {}

  void OnDocumentStart(Mark mark) {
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
    list_api_version_.clear();
    list_kind_.clear();
    root_is_null_ = false;
  }

  void OnDocumentEnd() {
    if (broken_ || list_ || root_is_null_ || !root_done_) return;
    sink_.Object(ManifestObject{out_, root_line_});
  }

  // Whether the document in hand is given up (its events are of no use until it ends).
  bool broken() const { return broken_; }

  // A new anchor's name and bookkeeping are kept bytes too, so that many small anchors stay bounded.
  void KeepAnchorName(Mark mark, size_t name_bytes) {
    if (!broken_) Charge(mark, name_bytes + kAnchorBookkeeping);
  }
  // An anchor named again: no alias can reach its earlier node any more.
  void ForgetAnchor(AnchorId anchor) { anchors_.erase(anchor); }

  void OnAlias(Mark mark, AnchorId anchor) {
    if (broken_) return;
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) return Break(mark, "YAML: "+std::string("an alias refers to a node that contains it"));
    if (!Charge(mark, it->second.size())) return;
    const Position pos = Where();
    if (pos == Position::kKey && (it->second.empty() || it->second.front() != '"'))
      return Break(mark, "YAML: "+std::string("a mapping key is not a scalar (complex keys are not supported)"));
    const std::string fragment = it->second;  // the map may rehash below
    Scalar(mark, pos, 0, fragment, "");
  }

  void OnScalar(Mark mark, std::string_view tag, AnchorId anchor, std::string_view value) {
    if (broken_) return;
    const Position pos = Where();
    if (tag == "?" && IsNullText(value)) {
      if (pos == Position::kRoot) {
        root_is_null_ = true;  // an empty document (only comments, or nothing between markers)
        root_done_ = true;
        return;
      }
      return Scalar(mark, pos, anchor, pos == Position::kKey ? "\"null\"" : "null", "null");
    }
    if (pos == Position::kKey) {
      if (tag == "?" && value == "<<") {
        // No key is written: the value's entries are merged into the mapping once it is read.
        stack_.back().key_next = false;
        stack_.back().merging = true;
        last_mark_ = mark;
        return;
      }
      token_.clear();
      support::AppendJsonString(token_, value);
      return Scalar(mark, pos, anchor, token_, value);
    }
    token_.clear();
    if (!Resolve(mark, tag, value, token_)) return;
    if (pos == Position::kValue && stack_.size() == 1) {
      if (root_key_ == "kind") list_kind_.assign(value);
      else if (root_key_ == "apiVersion") list_api_version_.assign(value);
    }
    Scalar(mark, pos, anchor, token_, "");
  }

  void OnSequenceStart(Mark mark, AnchorId anchor) { Open(mark, anchor, false); }
  void OnSequenceEnd() { Close(']'); }
  void OnMapStart(Mark mark, AnchorId anchor) { Open(mark, anchor, true); }
  void OnMapEnd() { Close('}'); }

 private:
  struct Frame {
    bool map = false;
    bool key_next = true;  // maps: the next node is a key
    bool items = false;    // the root's "items" sequence: each element is an object of its own
    bool merging = false;  // maps: the value being read is that of a merge key
    bool merged = false;   // maps: merged entries were put at the start
    size_t count = 0;      // entries (maps) or elements (sequences) written
    size_t start = 0;      // where the node's text starts in out_
    AnchorId anchor = 0;
    int line = 0;
  };

  Position Where() const {
    if (stack_.empty()) return Position::kRoot;
    const Frame& top = stack_.back();
    if (!top.map) return Position::kElement;
    return top.key_next ? Position::kKey : Position::kValue;
  }

  void Break(Mark mark, std::string message) {
    broken_ = true;
    sink_.Fault(mark.line + 1, std::move(message));
  }

  // Counts `bytes` kept or written again because of anchors and aliases.
  bool Charge(Mark mark, size_t bytes) {
    anchor_bytes_ += bytes;
    if (anchor_bytes_ <= limits_.max_alias_bytes) return true;
    Break(mark, fmt::format("YAML: anchors and aliases expand to more than {}", SizeText(limits_.max_alias_bytes)));
    return false;
  }

  bool CheckSize(Mark mark) {
    if (out_.size() - object_base_ <= limits_.max_object_bytes) return true;
    Break(mark, fmt::format("YAML: an object is larger than {}", SizeText(limits_.max_object_bytes)));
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
  void After(Mark mark, Position pos, size_t start, int line, AnchorId anchor) {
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
        if (stack_.back().merging) {
          stack_.back().merging = false;
          Merge(mark, start);
          return;
        }
        ++stack_.back().count;
        return;
      case Position::kElement: {
        Frame& top = stack_.back();
        ++top.count;
        if (top.items) {
          sink_.Object(ManifestObject{std::string_view(out_).substr(start), line, static_cast<int>(top.count - 1),
                                      list_api_version_, list_kind_});
          out_.resize(start);
          object_base_ = out_.size();
        }
        return;
      }
    }
  }

  // The value of a merge key, written from `start` on, is taken out and its entries put at
  // the start of the mapping: a key the mapping sets itself comes later and wins, as the
  // decoder takes the last of equal keys. Of several merged mappings the first wins, so the
  // later ones go in front of it.
  void Merge(Mark mark, size_t start) {
    Frame& map = stack_.back();
    const std::string value = out_.substr(start);
    out_.resize(start);
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    if (parser.parse(value).get(doc)) return Break(mark, "YAML: a merge key's value cannot be read");
    std::vector<simdjson::dom::object> sources;
    simdjson::dom::object one;
    simdjson::dom::array many;
    if (!doc.get(one)) {
      sources.push_back(one);
    } else if (!doc.get(many)) {
      for (simdjson::dom::element e : many) {
        if (e.get(one)) return Break(mark, "YAML: a merge key (<<) takes a mapping or a sequence of mappings");
        sources.push_back(one);
      }
    } else {
      return Break(mark, "YAML: a merge key (<<) takes a mapping or a sequence of mappings");
    }
    for (const simdjson::dom::object& source : sources) {
      std::string entries;
      for (auto [key, v] : source) {
        support::AppendJsonString(entries, key);
        entries += ':';
        entries += simdjson::minify(v);
        entries += ',';
      }
      if (entries.empty()) continue;
      out_.insert(map.start + 1, entries);
      map.merged = true;
    }
  }

  // `text` is the node's JSON; `raw_key` its text when it is a key of the root mapping.
  void Scalar(Mark mark, Position pos, AnchorId anchor, std::string_view text, std::string_view raw_key) {
    const int line = mark.line + 1;
    Before(pos, line);
    const size_t start = out_.size();
    out_.append(text);
    if (pos == Position::kKey && stack_.size() == 1) root_key_.assign(raw_key);
    After(mark, pos, start, line, anchor);
  }

  void Open(Mark mark, AnchorId anchor, bool map) {
    if (broken_) return;
    const Position pos = Where();
    if (pos == Position::kKey) return Break(mark, "YAML: "+std::string("a mapping key is not a scalar (complex keys are not supported)"));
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
    if (frame.merged && out_.back() == ',') out_.pop_back();  // merged entries and no own one after
    out_.push_back(bracket);
    After(last_mark_, Where(), frame.start, frame.line, frame.anchor);
  }

  // The JSON token of a scalar that is not a key.
  bool Resolve(Mark mark, std::string_view tag, std::string_view value, std::string& token) {
    last_mark_ = mark;
    if (tag == "!" || (tag != "?" && !tag.starts_with(kYamlTagPrefix)) ||
        (tag.starts_with(kYamlTagPrefix) && OneOf(tag.substr(kYamlTagPrefix.size()), {"str", "binary"}))) {
      support::AppendJsonString(token, value);
      return true;
    }
    if (IsNullText(value)) return token = "null", true;
    if (OneOf(value, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}))
      return token = "true", true;
    if (OneOf(value, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}))
      return token = "false", true;
    if (OneOf(value, {".nan", ".NaN", ".NAN", ".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf",
                      "-.INF"})) {
      Break(mark, fmt::format("YAML: the value {} has no JSON form", value));
      return false;
    }
    const char c = value.front();
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
      std::string plain(value);
      std::erase(plain, '_');
      if (auto integer = YamlInteger(plain)) return token = std::move(*integer), true;
      if (IsYamlFloat(plain)) {
        const double d = std::strtod(plain.c_str(), nullptr);
        if (!std::isfinite(d)) {
          Break(mark, fmt::format("YAML: the value {} has no JSON form", value));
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
  std::string out_;
  std::string token_;  // the scalar being written (kept for its capacity)
  std::vector<Frame> stack_;
  std::unordered_map<AnchorId, std::string> anchors_;
  size_t anchor_bytes_ = 0;
  size_t object_base_ = 0;
  bool broken_ = false;
  bool list_ = false;
  bool root_done_ = false;
  bool root_is_null_ = false;
  int root_line_ = 1;
  std::string root_key_;
  std::string list_api_version_, list_kind_;  // the root's, as far as read
  Mark last_mark_;
};

// Collections may nest this deep. The parser's own state grows with the depth, so a deeper
// stream ends the file.
constexpr size_t kMaxYamlDepth = kMaxNesting;

// The parser's input: a stream or bytes in memory, handed over in the parser's pieces.
//
// Bytes between two events are one token or one comment (and what the parser reads ahead, less
// than kYamlReadAhead); more of them than an object may hold end the file, since the parser
// would keep a scalar whole.
//
// The text is checked here as the parser's reader would check it (UTF-8, and no control
// characters but tab and line breaks), because the parser decodes a whole piece ahead and would
// report a bad byte before the faults in the text in front of it. Here the input is cut just
// before the bad byte instead: what comes before it is read and reported as usual, and
// whatever the parser reports at the cut is the bad byte's fault.
constexpr size_t kYamlReadAhead = 64 * 1024;

struct YamlSource {
  std::istream* in = nullptr;
  std::string_view bytes;
  size_t limit = 0;
  size_t read = 0;           // bytes handed to the parser
  size_t read_at_event = 0;  // `read` when the last event came
  bool over = false;
  bool failed = false;  // the stream could not be read

  // The text check. Characters are counted as the parser counts them (its marks' index), lines
  // as it counts line breaks.
  bool started = false;
  int need = 0;        // continuation bytes the current UTF-8 sequence still needs
  uint32_t code = 0;   // its code point so far
  int length = 0;      // its length
  unsigned char lead = 0;  // its first byte
  size_t chars = 0;    // characters before the current one
  int line = 1;        // the line of the current character
  bool after_cr = false;
  bool cut = false;    // a bad byte was found: the input ends before it
  size_t cut_index = 0;
  int cut_line = 0;
  std::string cut_message;

  static int Read(void* data, unsigned char* buffer, size_t size, size_t* size_read) {
    auto& s = *static_cast<YamlSource*>(data);
    *size_read = 0;
    if (s.read - s.read_at_event > s.limit) {
      s.over = true;
      return 0;
    }
    if (s.cut) return 1;  // the end of the input, as far as the parser is concerned
    size_t n = 0;
    if (s.in != nullptr) {
      s.in->read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
      n = static_cast<size_t>(s.in->gcount());
      if (s.in->bad()) {
        s.failed = true;
        return 0;
      }
    } else {
      n = std::min(size, s.bytes.size() - s.read);
      std::memcpy(buffer, s.bytes.data() + s.read, n);
    }
    s.read += n;
    size_t from = 0;
    if (!s.started && n > 0) {
      s.started = true;
      if (n >= 2 && IsUtf16Mark(std::string_view(reinterpret_cast<const char*>(buffer), 2))) {
        // The parser would read UTF-16, whose lines and bytes are not the ones counted here.
        s.cut = true;
        s.cut_line = 1;
        s.cut_message = std::string(kUtf16Text);
        return 1;
      }
      if (n >= 3 && buffer[0] == 0xef && buffer[1] == 0xbb && buffer[2] == 0xbf) from = 3;  // not a character
    }
    *size_read = s.Check(buffer, n, from);
    return 1;
  }

  // Checks buffer[from, n) and returns how much of buffer[0, n) the parser may have.
  size_t Check(const unsigned char* buffer, size_t n, size_t from) {
    size_t start = from;  // where the current character starts
    for (size_t i = from; i < n; ++i) {
      // Eight printable ASCII bytes at a time (most of a manifest).
      while (need == 0 && n - i >= 8) {
        uint64_t w;
        std::memcpy(&w, buffer + i, 8);
        constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
        const uint64_t del = w ^ (kOnes * 0x7f);
        if (((w | ((w - kOnes * 0x20) & ~w) | ((del - kOnes) & ~del)) & kHigh) != 0) break;
        chars += 8;
        after_cr = false;
        i += 8;
      }
      if (i == n) break;
      const unsigned char b = buffer[i];
      if (need == 0) {
        start = i;
        if (b >= 0x20 && b < 0x7f) {
          ++chars;
          after_cr = false;
          continue;
        }
        if (b < 0x80) {
          if (b == '\n') {
            if (!after_cr) ++line;
            after_cr = false;
          } else if (b == '\r') {
            ++line;
            after_cr = true;
          } else if (b == '\t') {
            after_cr = false;
          } else {
            return Cut(start, fmt::format("a control character (byte {:#04x}), which YAML does not allow", b));
          }
          ++chars;
          continue;
        }
        if (b >= 0xc2 && b <= 0xdf) need = 1, code = b & 0x1f;
        else if (b >= 0xe0 && b <= 0xef) need = 2, code = b & 0x0f;
        else if (b >= 0xf0 && b <= 0xf4) need = 3, code = b & 0x07;
        else return Cut(start, fmt::format("bytes that are not UTF-8 (byte {:#04x})", b));
        length = need + 1;
        lead = b;
        continue;
      }
      if ((b & 0xc0) != 0x80)
        return Cut(start, fmt::format("bytes that are not UTF-8 (byte {:#04x} followed by {:#04x})", lead, b));
      code = code << 6 | (b & 0x3f);
      if (--need > 0) continue;
      if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10ffff ||
          (code >= 0xd800 && code <= 0xdfff))
        return Cut(start, "bytes that are not UTF-8 (an overlong form or no character)");
      if ((code >= 0x80 && code <= 0x9f && code != 0x85) || code == 0xfffe || code == 0xffff)
        return Cut(start, fmt::format("the character U+{:04X}, which YAML does not allow", code));
      if (code == 0x85 || code == 0x2028 || code == 0x2029) ++line;
      after_cr = false;
      ++chars;
    }
    return n;
  }

  // The input ends at buffer[at] (or before it, when the bad sequence began in an earlier
  // piece: the parser then finds it incomplete at the end).
  size_t Cut(size_t at, std::string message) {
    cut = true;
    cut_index = chars;
    cut_line = line;
    cut_message = "YAML: the text holds " + std::move(message);
    return at;
  }
};

// The parser's problems in words of this program where its own are terse.
std::string YamlProblem(const yaml_parser_t& parser) {
  const std::string_view problem = parser.problem != nullptr ? parser.problem : "the text is not YAML";
  static constexpr std::pair<std::string_view, std::string_view> kPlainer[] = {
      {"did not find expected ',' or ']'", "end of sequence flow not found"},
      {"did not find expected ',' or '}'", "end of map flow not found"},
      {"did not find expected <document start>", "the text cannot be read on from here"},
  };
  for (const auto& [terse, plain] : kPlainer)
    if (problem == terse) return std::string(plain);
  std::string message(problem);
  if (parser.error == YAML_READER_ERROR && parser.problem_value != -1)
    message += fmt::format(" (byte {:#04x})", static_cast<unsigned>(parser.problem_value) & 0xff);
  if (parser.context != nullptr) message += fmt::format(" ({} at line {})", parser.context, parser.context_mark.line + 1);
  return message;
}

// The line of a reader fault: the parser decodes ahead of where it scans, and the fault is
// where its decoded text ends.
int ReaderFaultLine(const yaml_parser_t& parser) {
  const auto* from = parser.buffer.pointer;
  const auto* to = parser.buffer.last;
  return static_cast<int>(parser.mark.line) + 1 + static_cast<int>(std::count(from, to, '\n'));
}

class YamlEvent {
 public:
  yaml_event_t event{};
  YamlEvent() = default;
  YamlEvent(const YamlEvent&) = delete;
  YamlEvent& operator=(const YamlEvent&) = delete;
  ~YamlEvent() { yaml_event_delete(&event); }
};

void ReadYamlEvents(YamlSource& source, const ReadLimits& limits, ManifestSink& sink) {
  yaml_parser_t parser;
  if (yaml_parser_initialize(&parser) == 0) {
    sink.Fault(0, "YAML: out of memory");
    return;
  }
  struct Deleter {
    yaml_parser_t* p;
    ~Deleter() { yaml_parser_delete(p); }
  } deleter{&parser};
  source.limit = limits.max_object_bytes + kYamlReadAhead;
  yaml_parser_set_input(&parser, &YamlSource::Read, &source);

  JsonBuilder builder(limits, sink);
  // Anchor names of the current document, each with the number of the latest node it named.
  std::unordered_map<std::string, AnchorId> anchors;
  AnchorId next_anchor = 1;
  auto anchor = [&](Mark mark, const yaml_char_t* name) -> AnchorId {
    if (name == nullptr || builder.broken()) return 0;
    const AnchorId id = next_anchor++;
    auto [it, fresh] = anchors.try_emplace(reinterpret_cast<const char*>(name), id);
    if (fresh) {
      builder.KeepAnchorName(mark, it->first.size());
    } else {
      builder.ForgetAnchor(it->second);
      it->second = id;
    }
    return id;
  };
  size_t depth = 0;
  for (;;) {
    YamlEvent e;
    if (yaml_parser_parse(&parser, &e.event) == 0) {
      if (source.cut && (parser.error == YAML_READER_ERROR || parser.problem_mark.index >= source.cut_index)) {
        sink.Fault(source.cut_line, source.cut_message);
      } else if (source.over) {
        sink.Fault(static_cast<int>(parser.mark.line) + 1,
                   fmt::format("YAML: a value or comment is larger than {}", SizeText(limits.max_object_bytes)));
      } else if (source.failed) {
        sink.Fault(0, "YAML: the input cannot be read");
      } else if (parser.error == YAML_MEMORY_ERROR) {
        sink.Fault(static_cast<int>(parser.mark.line) + 1, "YAML: out of memory");
      } else if (parser.error == YAML_READER_ERROR) {
        sink.Fault(ReaderFaultLine(parser), "YAML: " + YamlProblem(parser));
      } else {
        sink.Fault(static_cast<int>(parser.problem_mark.line) + 1, "YAML: " + YamlProblem(parser));
      }
      return;
    }
    source.read_at_event = source.read;
    const yaml_event_t& ev = e.event;
    if (source.cut && ev.end_mark.index >= source.cut_index) {
      // The event reaches the cut: the node or document in hand is not what the file holds.
      sink.Fault(source.cut_line, source.cut_message);
      return;
    }
    const Mark mark{static_cast<int>(ev.start_mark.line)};
    switch (ev.type) {
      case YAML_NO_EVENT:
      case YAML_STREAM_START_EVENT:
        break;
      case YAML_STREAM_END_EVENT:
        return;
      case YAML_DOCUMENT_START_EVENT:
        anchors.clear();
        builder.OnDocumentStart(mark);
        break;
      case YAML_DOCUMENT_END_EVENT:
        builder.OnDocumentEnd();
        break;
      case YAML_ALIAS_EVENT: {
        if (builder.broken()) break;
        auto it = anchors.find(reinterpret_cast<const char*>(ev.data.alias.anchor));
        if (it == anchors.end()) {
          sink.Fault(mark.line + 1, "YAML: the referenced anchor is not defined");
          return;
        }
        builder.OnAlias(mark, it->second);
        break;
      }
      case YAML_SCALAR_EVENT: {
        const auto& s = ev.data.scalar;
        std::string_view tag;
        if (s.tag != nullptr) tag = reinterpret_cast<const char*>(s.tag);
        else tag = s.plain_implicit ? "?" : "!";
        builder.OnScalar(mark, tag, anchor(mark, s.anchor), std::string_view(reinterpret_cast<const char*>(s.value), s.length));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        if (++depth > kMaxYamlDepth) {
          sink.Fault(mark.line + 1, fmt::format("YAML: collections nest deeper than {} levels", kMaxNesting));
          return;
        }
        if (ev.type == YAML_SEQUENCE_START_EVENT) builder.OnSequenceStart(mark, anchor(mark, ev.data.sequence_start.anchor));
        else builder.OnMapStart(mark, anchor(mark, ev.data.mapping_start.anchor));
        break;
      case YAML_SEQUENCE_END_EVENT:
        --depth;
        builder.OnSequenceEnd();
        break;
      case YAML_MAPPING_END_EVENT:
        --depth;
        builder.OnMapEnd();
        break;
    }
  }
}

// The readers never throw: what escapes (memory) is a fault of the file.
void ReadYamlFrom(YamlSource& source, const ReadLimits& limits, ManifestSink& sink) {
  try {
    ReadYamlEvents(source, limits, sink);
  } catch (const std::exception& e) {
    sink.Fault(0, fmt::format("YAML: {}", e.what()));
  }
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

void ReadYaml(std::istream& in, const ReadLimits& limits, ManifestSink& sink) {
  YamlSource source{.in = &in};
  ReadYamlFrom(source, limits, sink);
}

void ReadYaml(std::string_view bytes, const ReadLimits& limits, ManifestSink& sink) {
  YamlSource source{.bytes = bytes};
  ReadYamlFrom(source, limits, sink);
}

// Checks an item whole; an item of a list is two levels below the document's top.
struct JsonStreamReader::Checker {
  Checker() { [[maybe_unused]] const auto e = parser.allocate(size_t{1} << 16, kMaxNesting - 2); }
  simdjson::dom::parser parser;
};

namespace {

// Where the first top-level value of `text` ends (just after it), or npos when it does not end
// within `text` or `text` holds no object or array first.
size_t FirstValueEnd(std::string_view text) {
  int depth = 0;
  bool in_string = false, escape = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escape) escape = false;
      else if (c == '\\') escape = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
      if (depth < 0) return std::string_view::npos;
    } else if (depth == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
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
  void Fault(int line, std::string message) override { sink_.Fault(line > 0 ? line + shift_ : shift_ + 1, std::move(message)); }

 private:
  ManifestSink& sink_;
  int shift_;
};

}  // namespace

// Cuts a stream of JSON objects or arrays (white space between them) into values, each read as
// a document of its own once complete: memory holds one value.
struct JsonStreamReader::Stream {
  std::string value;  // the value being cut out
  int depth = 0;
  bool in_string = false, escape = false;
  int line = 1;        // the line at the next byte
  int value_line = 1;  // where `value` starts
  bool failed = false;

  // False once the text proved no stream of values (reported).
  bool Feed(std::string_view bytes, const ReadLimits& limits, ManifestSink& sink) {
    for (const char c : bytes) {
      if (depth == 0) {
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
      if (in_string) {
        if (escape) escape = false;
        else if (c == '\\') escape = true;
        else if (c == '"') in_string = false;
        continue;
      }
      if (c == '"') in_string = true;
      else if (c == '{' || c == '[') ++depth;
      else if ((c == '}' || c == ']') && --depth == 0) {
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
    if (!failed && depth > 0) sink.Fault(value_line, "JSON: the text ends inside an object");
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

Format DetectFormat(std::string_view name, std::string_view head) {
  if (name.ends_with(".json")) return Format::kJson;
  if (name.ends_with(".yaml") || name.ends_with(".yml")) return Format::kYaml;
  const size_t first = head.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && head[first] == '{' ? Format::kJson : Format::kYaml;
}

bool IsUtf16Mark(std::string_view head) { return head.starts_with("\xfe\xff") || head.starts_with("\xff\xfe"); }

bool LooksBinary(std::string_view head) { return head.find('\0') != std::string_view::npos; }

}  // namespace vantrell::preflight
