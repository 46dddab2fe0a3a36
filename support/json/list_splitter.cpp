#include "support/json/list_splitter.h"

#include "support/json/fields.h"

#include <simdjson.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace vantrell::support {

namespace {

// Bytes that the scanners stop at, one table per situation.
struct ByteSet {
  std::array<bool, 256> in{};
  constexpr ByteSet(std::string_view chars) {
    for (char c : chars) in[static_cast<unsigned char>(c)] = true;
  }
  bool operator()(char c) const { return in[static_cast<unsigned char>(c)]; }
};

constexpr ByteSet kStringStops("\"\\");
constexpr ByteSet kNestedStops("\"{}[]");
constexpr ByteSet kValueStops("\"{}[],");
constexpr ByteSet kScalarEnds(" \t\r\n,]}");

// Bit i of each mask is byte i of a 64-byte chunk.
struct ChunkMasks {
  uint64_t quote = 0, backslash = 0, open = 0, close = 0;
};

// The number of set bits (the baseline target has no instruction for it, and the library call
// costs more than this).
inline int CountBits(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}

// Bit i set when an odd number of the bits 0..i of x are set.
[[gnu::always_inline]] inline uint64_t PrefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// One chunk inside a container (depth > 0, no backslash in it): where the strings are (from
// the quotes and whether the chunk starts in one), then the brackets outside them, in order,
// until the depth comes back to 0. True when it does, with the offset just past that bracket.
template <bool kPopcnt>
[[gnu::always_inline]] inline bool ChunkStep(const ChunkMasks& m, int& depth, bool& in_string, int& past) {
  const auto count = [](uint64_t x) {
    if constexpr (kPopcnt) return __builtin_popcountll(x);
    else return CountBits(x);
  };
  const uint64_t inside = PrefixXor(m.quote) ^ (in_string ? ~uint64_t{0} : 0);
  const uint64_t open = m.open & ~inside;
  const uint64_t close = m.close & ~inside;
  if (close == 0) {
    depth += count(open);
  } else if (count(close) < depth) {
    // Fewer closing brackets than the depth: the chunk cannot end the element.
    depth += count(open) - count(close);
  } else {
    uint64_t brackets = open | close;
    while (brackets != 0) {
      const int i = std::countr_zero(brackets);
      brackets &= brackets - 1;
      if ((open >> i) & 1) {
        ++depth;
      } else if (--depth <= 0) {
        in_string = false;
        past = i + 1;
        return true;
      }
    }
  }
  in_string = (inside >> 63) != 0;  // whether the chunk's last byte is in a string
  return false;
}

// Whole chunks from p while 64 bytes remain; stops before a chunk that holds a backslash (and
// sets `bytewise_until` past it) or just past the element's end (and sets `done`).
using ScanChunksFn = const char* (*)(const char* p, const char* end, int& depth, bool& in_string,
                                     const char*& bytewise_until, bool& done);

// '[' and '{' (and ']' and '}') differ in bit 5 only: one comparison finds both.
const char* ScanChunksBaseline(const char* p, const char* end, int& depth, bool& in_string, const char*& bytewise_until,
                               bool& done) {
  while (end - p >= 64) {
    ChunkMasks m;
#if defined(__SSE2__)
    __m128i any_backslash = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      const __m128i folded = _mm_or_si128(c, _mm_set1_epi8(0x20));
      any_backslash = _mm_or_si128(any_backslash, _mm_cmpeq_epi8(c, _mm_set1_epi8('\\')));
      const auto bits = [&](__m128i eq) {
        return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(eq))) << (16 * i);
      };
      m.quote |= bits(_mm_cmpeq_epi8(c, _mm_set1_epi8('"')));
      m.open |= bits(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')));
      m.close |= bits(_mm_cmpeq_epi8(folded, _mm_set1_epi8('}')));
    }
    m.backslash = static_cast<uint64_t>(_mm_movemask_epi8(any_backslash));
#else
    for (int i = 0; i < 64; ++i) {
      const uint64_t bit = uint64_t{1} << i;
      switch (p[i]) {
        case '"': m.quote |= bit; break;
        case '\\': m.backslash |= bit; break;
        case '{':
        case '[': m.open |= bit; break;
        case '}':
        case ']': m.close |= bit; break;
        default: break;
      }
    }
#endif
    if (m.backslash != 0) {
      bytewise_until = p + 64;
      return p;
    }
    int past = 0;
    if (ChunkStep<false>(m, depth, in_string, past)) {
      done = true;
      return p + past;
    }
    p += 64;
  }
  return p;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The bytes of a 64-byte chunk (two halves) equal to those of v.
[[gnu::target("avx2")]] inline uint64_t Equal64(__m256i lo, __m256i hi, __m256i v) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, v)))) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, v)))) << 32;
}

// The same with 32-byte vectors and the bit-count instruction, for CPUs that have them.
[[gnu::target("avx2,popcnt")]] const char* ScanChunksAvx2(const char* p, const char* end, int& depth, bool& in_string,
                                                          const char*& bytewise_until, bool& done) {
  while (end - p >= 64) {
    ChunkMasks m;
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i backslash = _mm256_set1_epi8('\\');
    if (!_mm256_testz_si256(_mm256_or_si256(_mm256_cmpeq_epi8(lo, backslash), _mm256_cmpeq_epi8(hi, backslash)),
                            _mm256_set1_epi8(-1))) {
      bytewise_until = p + 64;
      return p;
    }
    const __m256i bit5 = _mm256_set1_epi8(0x20);
    const __m256i flo = _mm256_or_si256(lo, bit5), fhi = _mm256_or_si256(hi, bit5);
    m.quote = Equal64(lo, hi, _mm256_set1_epi8('"'));
    m.open = Equal64(flo, fhi, _mm256_set1_epi8('{'));
    m.close = Equal64(flo, fhi, _mm256_set1_epi8('}'));
    int past = 0;
    if (ChunkStep<true>(m, depth, in_string, past)) {
      done = true;
      return p + past;
    }
    p += 64;
  }
  return p;
}

ScanChunksFn BestScanChunks() {
  __builtin_cpu_init();  // this runs as a static initializer, perhaps before the library's own
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") ? ScanChunksAvx2 : ScanChunksBaseline;
}
#else
ScanChunksFn BestScanChunks() { return ScanChunksBaseline; }
#endif

ScanChunksFn scan_chunks = BestScanChunks();

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What the JSON decoder says of such framing errors, in the parser's own words.
std::string BadStructure() { return std::string(simdjson::error_message(simdjson::TAPE_ERROR)); }

}  // namespace

JsonListSplitter::JsonListSplitter(std::string key) : key_(std::move(key)) {}

void JsonListSplitter::UseBaselineScanner(bool on) { scan_chunks = on ? ScanChunksBaseline : BestScanChunks(); }

void JsonListSplitter::Finish() {
  if (state_ != State::kElement) return;
  for (size_t i = 0; i < count_; ++i) rest_.append("null,");
  rest_.append(element_);
  element_.clear();
  state_ = State::kWhole;
}

bool JsonListSplitter::Fail(std::string what) {
  error_ = std::move(what);
  state_ = State::kFailed;
  return false;
}

const char* JsonListSplitter::ScanNested(const char* p, const char* end, int& depth, bool& in_string, bool& escape,
                                         bool& done) {
  const char* bytewise_until = p;  // the end of a chunk found to hold a backslash
  while (p < end) {
    // Inside a container, 64 bytes at a time; a chunk with a backslash goes the byte-wise way
    // below, which alone knows escapes.
    if (depth > 0 && !escape && p >= bytewise_until && end - p >= 64) {
      p = scan_chunks(p, end, depth, in_string, bytewise_until, done);
      if (done) return p;
    }
    if (p == end) break;
    if (in_string) {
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
      size_t run = 0;
      while (q - static_cast<std::ptrdiff_t>(run) > p && q[-1 - static_cast<std::ptrdiff_t>(run)] == '\\') ++run;
      p = q + 1;
      if (run % 2 == 1) continue;  // an escaped quote
      in_string = false;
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

bool JsonListSplitter::Feed(std::string_view bytes, const ElementSink& sink, bool padded) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  const size_t base = fed_;
  fed_ += bytes.size();
  while (p < end) {
    switch (state_) {
      case State::kFailed: return false;

      case State::kWhole:
      case State::kDone: rest_.append(p, end); return true;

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
          state_ = State::kWhole;
        }
        break;

      case State::kKeyText: {
        const char* q = p;
        while (q < end && !kStringStops(*q)) ++q;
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
          ++arrays_;
          state_ = State::kItemsNext;
        } else {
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
          if (!first_element_) return Fail(BadStructure());  // a comma before the end
          rest_.push_back(*p++);
          depth_ = 0;
          in_string_ = false;
          escape_ = false;
          state_ = State::kValue;  // the array ends the member's value
        } else if (*p == ',') {
          return Fail(BadStructure());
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
          done = q < end;
        } else {
          q = ScanNested(p, end, depth_, in_string_, escape_, done);
        }
        // An element that starts and ends in padded bytes is handed out where it lies.
        const bool in_place = done && padded && element_.empty();
        std::string_view text(p, static_cast<size_t>(q - p));
        if (!in_place) {
          element_.append(p, q);
          if (done) {
            element_.reserve(element_.size() + kJsonPadding);
            text = element_;
          }
        }
        p = q;
        if (!done) break;
        state_ = State::kItemsAfter;
        const size_t index = count_++;
        const bool go_on = sink(text, index);
        element_.clear();
        if (!go_on) return false;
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
          return Fail(BadStructure());
        }
        break;
    }
  }
  return state_ != State::kFailed;
}

}  // namespace vantrell::support
