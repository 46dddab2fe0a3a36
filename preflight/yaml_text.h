// The YAML parser's input, checked as it goes: a stream or bytes in memory handed to libyaml
// in its pieces, with the text check (UTF-8, no control characters) and the bound on the bytes
// between two events; and the parser's faults in this program's words. Private to the YAML reader.
#pragma once

#include <yaml.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <istream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "preflight/manifest.h"

namespace vantrell::preflight {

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
inline constexpr size_t kYamlReadAhead = 64 * 1024;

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
inline std::string YamlProblem(const yaml_parser_t& parser) {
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
  if (parser.context != nullptr)
    message += fmt::format(" ({} at line {})", parser.context, parser.context_mark.line + 1);
  return message;
}

// The line of a reader fault: the parser decodes ahead of where it scans, and the fault is
// where its decoded text ends.
inline int ReaderFaultLine(const yaml_parser_t& parser) {
  const auto* from = parser.buffer.pointer;
  const auto* to = parser.buffer.last;
  return static_cast<int>(parser.mark.line) + 1 + static_cast<int>(std::count(from, to, '\n'));
}

}  // namespace vantrell::preflight
