// The YAML reader: libyaml's events turned into one JSON text per object (see manifest.h).
#include <simdjson.h>
#include <yaml.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "preflight/manifest.h"
#include "preflight/yaml_scalar.h"
#include "preflight/yaml_text.h"
#include "support/json/strings.h"

namespace vantrell::preflight {

namespace {

// Where the next node of a document goes.
enum class Position { kRoot, kKey, kValue, kElement };

// A node's anchor as the builder knows it: a number given anew to every anchored node of a
// document (0: none), so that an alias names the latest node of its anchor.
using AnchorId = size_t;

// The parser's position of an event: the 0-based line.
struct Mark {
  int line = 0;
};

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
    if (it == anchors_.end()) return Break(mark, "YAML: " + std::string("an alias refers to a node that contains it"));
    if (!Charge(mark, it->second.size())) return;
    const Position pos = Where();
    if (pos == Position::kKey && (it->second.empty() || it->second.front() != '"'))
      return Break(mark, "YAML: " + std::string("a mapping key is not a scalar (complex keys are not supported)"));
    const std::string fragment = it->second;  // the map may rehash below
    Scalar(mark, pos, 0, fragment, "");
  }

  void OnScalar(Mark mark, std::string_view tag, AnchorId anchor, std::string_view value) {
    if (broken_) return;
    const Position pos = Where();
    if (tag == "?" && IsYamlNull(value)) {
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
      case Position::kRoot: root_done_ = true; return;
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
    if (pos == Position::kKey)
      return Break(mark, "YAML: " + std::string("a mapping key is not a scalar (complex keys are not supported)"));
    const int line = mark.line + 1;
    Before(pos, line);
    Frame frame;
    frame.map = map;
    frame.start = out_.size();
    frame.anchor = anchor;
    frame.line = line;
    // The items of a list stream out one by one, unless an anchor spans the whole list
    // (then an alias could need it all).
    if (!map && pos == Position::kValue && stack_.size() == 1 && root_key_ == "items" && stack_.front().anchor == 0 &&
        anchor == 0) {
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
    if (YamlScalarToJson(tag, value, token)) return true;
    Break(mark, fmt::format("YAML: the value {} has no JSON form", value));
    return false;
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
      case YAML_STREAM_START_EVENT: break;
      case YAML_STREAM_END_EVENT: return;
      case YAML_DOCUMENT_START_EVENT:
        anchors.clear();
        builder.OnDocumentStart(mark);
        break;
      case YAML_DOCUMENT_END_EVENT: builder.OnDocumentEnd(); break;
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
        builder.OnScalar(mark, tag, anchor(mark, s.anchor),
                         std::string_view(reinterpret_cast<const char*>(s.value), s.length));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        if (++depth > kMaxYamlDepth) {
          sink.Fault(mark.line + 1, fmt::format("YAML: collections nest deeper than {} levels", kMaxNesting));
          return;
        }
        if (ev.type == YAML_SEQUENCE_START_EVENT)
          builder.OnSequenceStart(mark, anchor(mark, ev.data.sequence_start.anchor));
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

}  // namespace

void ReadYaml(std::istream& in, const ReadLimits& limits, ManifestSink& sink) {
  YamlSource source{.in = &in};
  ReadYamlFrom(source, limits, sink);
}

void ReadYaml(std::string_view bytes, const ReadLimits& limits, ManifestSink& sink) {
  YamlSource source{.bytes = bytes};
  ReadYamlFrom(source, limits, sink);
}

}  // namespace vantrell::preflight
