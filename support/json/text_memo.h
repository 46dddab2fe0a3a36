// The values a thread read last from short texts, by their text, for readings that depend on the
// text alone: a list repeats the same few texts in every item ("100m", a time its managed fields
// share with the object), and a repeated one is copied from here instead of being read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vantrell::support {

namespace detail {

// Whether the n bytes at a and b are equal, compared a word at a time (the last word
// overlapping the one before it), so that a short text costs a few loads instead of a call.
// No byte outside the n is read.
[[gnu::always_inline]] inline bool SameBytes(const char* a, const char* b, size_t n) {
  const auto word = [](const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  const auto half = [](const char* p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (word(a + i) != word(b + i)) return false;
    return word(a + n - 8) == word(b + n - 8);
  }
  if (n >= 4) return half(a) == half(b) && half(a + n - 4) == half(b + n - 4);
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace detail

// `Slots` texts of at most `MaxText` bytes and their values, the oldest replaced first.
template <class V, size_t Slots, size_t MaxText>
class TextMemo {
 public:
  static constexpr size_t kMaxText = MaxText;

  // The value kept for `text`, or null.
  [[gnu::always_inline]] const V* Find(std::string_view text) const {
    for (const Slot& s : slots_)
      if (s.size == text.size() && detail::SameBytes(s.text, text.data(), text.size())) return &s.value;
    return nullptr;
  }
  // Keeps `value` for `text`; a text longer than MaxText is not kept.
  void Keep(std::string_view text, const V& value) {
    if (text.size() > MaxText) return;
    Slot& s = slots_[next_];
    next_ = (next_ + 1) % Slots;
    s.size = text.size();
    std::char_traits<char>::copy(s.text, text.data(), text.size());
    s.value = value;
  }

 private:
  struct Slot {
    size_t size = MaxText + 1;  // an unused slot matches no text, not even the empty one
    char text[MaxText] = {};
    V value{};
  };
  Slot slots_[Slots];
  size_t next_ = 0;
};

}  // namespace vantrell::support
