// A list item read keeping only some members (what the task's reference check reads of a
// function) against the same item read whole: the kept read must accept exactly what the whole
// read accepts, fail with the same error, and keep the same members. Its quick form, where it
// answers, must answer what the whole read does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crd/function.h"
#include "support/json/keep.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/testutil/kept_function.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrell;
  using testutil::KeptMembersOf;
  // The text with the parser's room after it, as the list splitter hands items out.
  std::string text(reinterpret_cast<const char*>(data), size);
  text.reserve(size + support::kJsonPadding);
  const support::JsonPlace place{"items", 3, 2};

  v1::Function whole{};
  const auto full = support::DecodeJsonElementInto(text, whole, place, true);

  // A record that held another item before, as the kept read's record does in a list.
  v1::Function kept{};
  kept.Metadata.Name = "earlier";
  kept.Spec.Secrets.emplace(1);
  kept.Spec.Package.PackageRef.Namespace = "earlier";
  const auto read = support::KeepJsonElementInto(std::string_view(text), kept, place, true);
  FUZZ_CHECK(static_cast<bool>(read) == static_cast<bool>(full),
             text + "\n" + (full ? read.error().text() : full.error().text()));
  if (!full) {
    FUZZ_CHECK(read.error().text() == full.error().text(), read.error().text() + "\n" + full.error().text());
  } else {
    FUZZ_CHECK(KeptMembersOf(kept) == KeptMembersOf(whole), KeptMembersOf(kept) + "\n" + KeptMembersOf(whole));
  }

  v1::Function quick{};
  quick.Metadata.Namespace = "earlier";
  if (support::detail::QuickKeepElement(std::string_view(text), quick, true)) {
    FUZZ_CHECK(static_cast<bool>(full), text + "\n" + full.error().text());
    FUZZ_CHECK(KeptMembersOf(quick) == KeptMembersOf(whole), KeptMembersOf(quick) + "\n" + KeptMembersOf(whole));
  }
  return 0;
}
