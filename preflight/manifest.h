// Reading manifests: YAML streams (one or more documents) and JSON documents turned into one
// JSON text per object, with the line it starts on. A document with a top-level "items"
// sequence (a `List`, as `kubectl get -o yaml` writes it, or a typed list) yields its items,
// one at a time, instead of itself, so a list of any length is read in the memory of one item.
//
// The readers never throw and never stop the program: a fault in a file is reported to the
// sink with its line, and reading goes on with the next document where the text allows it
// (a YAML syntax error ends the file, and so do text that is not UTF-8 or holds control
// characters, nesting deeper than kMaxNesting levels and a single YAML value larger than an object may
// be; a document that is too large or expands too much through aliases is dropped alone).
// They are plain functions over bytes so that a fuzzer can drive them. The YAML reader is
// yaml_reader.cpp (scalars typed in yaml_scalar.cpp, its input checked in yaml_text.h), the JSON
// reader json_reader.cpp.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include "support/json/list_splitter.h"

namespace vantrell::preflight {

// Collections (mappings, sequences, objects, arrays) may nest this deep, counted from the top
// of a document, in YAML and JSON alike: the decoder of the platform's kinds reads no deeper.
inline constexpr size_t kMaxNesting = 512;

// `bytes` as "64 MiB", "4 KiB" or "100 bytes".
std::string SizeText(size_t bytes);

struct ReadLimits {
  // The JSON form of one object (an item of a list, or a document) may not grow past this, nor
  // one YAML value (a scalar or a comment) in the text.
  size_t max_object_bytes = size_t{64} << 20;
  // Per YAML document: bytes kept for anchors (their names and bookkeeping included) plus bytes
  // written again for aliases. A small "billion laughs" document hits this long before it can
  // exhaust memory, and so does a list with a great many anchors.
  size_t max_alias_bytes = size_t{16} << 20;
};

// One object as read: its JSON text (valid JSON, though not necessarily an object) and the
// 1-based line of the file where it starts. An item of a list also has its index and, when the
// list's own apiVersion and kind come before its items (as an API server writes them), those:
// the items of a typed list (FunctionList) need not name their kind.
struct ManifestObject {
  std::string_view json;
  int line = 0;
  int item = -1;  // the index among the list's items, or -1
  std::string_view list_api_version, list_kind;
};

class ManifestSink {
 public:
  virtual ~ManifestSink() = default;
  // One object; `object.json` is valid only during the call.
  virtual void Object(const ManifestObject& object) = 0;
  // A fault at `line` (1-based; 0 when the text gives no line).
  virtual void Fault(int line, std::string message) = 0;
};

// Reads the YAML stream `in`, in the memory of one object (or list item) whatever the length of
// the stream or of one document. Plain scalars resolve as Kubernetes' own YAML reader resolves
// them (YAML 1.1: null ~ true false yes no on off, integers in decimal, 0x, 0o/0 octal and 0b
// forms, floats), quoted ones are strings; mapping keys become strings. Merge keys ("<<") take
// the entries of the mapping (or mappings, the first one first) they name that the mapping does
// not set itself; complex (non-scalar) keys are faults of their document.
void ReadYaml(std::istream& in, const ReadLimits& limits, ManifestSink& sink);
void ReadYaml(std::string_view bytes, const ReadLimits& limits, ManifestSink& sink);

// Reads one JSON document (an object, or a list object with "items") given in pieces as it
// arrives (a file read in chunks, an answer body as it streams in): each item of a list goes
// to the sink as soon as its text is complete, with its line, so memory holds one item; a
// document that is no list is read whole once its text is complete (Finish).
class JsonStreamReader {
 public:
  JsonStreamReader(const ReadLimits& limits, ManifestSink& sink);
  ~JsonStreamReader();
  // Takes the next bytes. False once the list's framing is wrong (Finish reports it) or an item
  // proved not to be JSON (reported at once; it ends the document, as a whole document's read does).
  bool Feed(std::string_view bytes);
  // After the last byte: reports a framing fault, or reads what is not an item (the list's
  // own members, or the whole document) and reports what it holds.
  void Finish();

 private:
  struct Checker;  // checks an item's text whole before it is handed out as JSON
  struct Stream;   // a stream of JSON values (jq -c output), each read as a document of its own

  bool FeedList(std::string_view bytes);
  void NoteListType();

  ReadLimits limits_;  // a copy: callers pass temporaries
  ManifestSink& sink_;
  std::unique_ptr<Checker> checker_;
  std::unique_ptr<Stream> stream_;  // set when the text proved a stream of values
  bool started_ = false;            // the first bytes were seen (and the form of the text told)
  std::string list_api_version_, list_kind_;  // the list's own, when they come before its items
  bool stopped_ = false;  // an item was not JSON: the rest of the document is not read
  support::JsonListSplitter splitter_;
  size_t base_ = 0;       // offset of the bytes being fed
  int base_line_ = 1;     // the line at base_
  std::string_view chunk_;
  size_t counted_ = 0;    // bytes of chunk_ whose line feeds are counted
  int counted_line_ = 1;  // the line at chunk_[counted_]
};

// A byte order mark of UTF-8, which is no character of the text.
inline constexpr std::string_view kUtf8Mark = "\xef\xbb\xbf";

// One JSON document whole: a JsonStreamReader fed once.
void ReadJson(std::string_view bytes, const ReadLimits& limits, ManifestSink& sink);

// The format a file's bytes are read in: JSON when `name` ends in ".json", YAML when it ends in
// ".yaml" or ".yml", otherwise JSON when the first character other than white space is "{".
enum class Format { kYaml, kJson };
Format DetectFormat(std::string_view name, std::string_view head);

// Whether `head` starts with a UTF-16 byte order mark. Such text is not read: the fault's text
// is kUtf16Text (at line 1), whatever the format.
bool IsUtf16Mark(std::string_view head);
inline constexpr std::string_view kUtf16Text =
    "the text is UTF-16 (it starts with a UTF-16 byte order mark); only UTF-8 is read "
    "(iconv -f UTF-16 -t UTF-8 converts it)";

// Whether `head` (the start of a file) looks binary: a NUL byte, which neither YAML nor JSON
// text holds.
bool LooksBinary(std::string_view head);

}  // namespace vantrell::preflight
