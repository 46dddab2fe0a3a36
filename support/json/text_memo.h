// The values a thread read last from short texts, by their text, for readings that depend on the
// text alone: a list repeats the same few texts in every item ("100m", a time its managed fields
// share with the object), and a repeated one is copied from here instead of being read again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrell::support {

// `Slots` texts of at most `MaxText` bytes and their values, the oldest replaced first.
template <class V, size_t Slots, size_t MaxText>
class TextMemo {
 public:
  static constexpr size_t kMaxText = MaxText;

  // The value kept for `text`, or null.
  const V* Find(std::string_view text) const {
    for (const Slot& s : slots_)
      if (s.size == text.size() && std::char_traits<char>::compare(s.text, text.data(), text.size()) == 0)
        return &s.value;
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
