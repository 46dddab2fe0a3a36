// Small text helpers that reproduce the error wording operators know from Kubernetes tools:
// quoting as Go's %q does, a list of strings as Go's %v does, and system error texts as Go
// prints them ("open <path>: no such file or directory").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantrell::k8s {

// `s` between double quotes, with `"` and `\` escaped, control bytes and bytes that are not
// valid UTF-8 as escapes (\n, \t, \x01 ...), runes that are not printable as \u00ad or
// \U000e0001, printable text unchanged.
std::string GoQuote(std::string_view s);

// "[a b c]": the items separated by single blanks, between brackets.
std::string GoList(const std::vector<std::string>& items);

// The text of errno value `err` as Go writes it: lower-case first letter ("permission denied").
std::string ErrnoText(int err);

// "<op> <path>: <errno text>", the form of Go's file errors.
std::string PathError(std::string_view op, std::string_view path, int err);

// The most a credential, certificate or kubeconfig file may hold; far beyond any real one.
inline constexpr size_t kMaxFileBytes = size_t{16} << 20;

// The whole content of a file, or the Go-style error of opening or reading it. Anything but a
// regular file (a device, FIFO or socket; a directory fails as reading it fails) and a file
// above `limit` bytes is refused unread: "read <path>: not a regular file", "read <path>: the
// file is larger than 16 MiB".
struct FileRead {
  bool ok = false;
  bool refused = false;  // refused for its type or size, not for an error of the system
  std::string content;   // the bytes on success
  std::string error;     // "open <path>: ..." or "read <path>: ..." on failure
};
FileRead ReadWholeFile(const std::string& path, size_t limit = kMaxFileBytes);

// `s` without leading and trailing white space (blank, tab, CR, LF, VT, FF).
std::string TrimSpace(std::string_view s);

}  // namespace vantrell::k8s
