// System error texts as Go prints them ("open <path>: no such file or directory"), which
// operators know from Kubernetes tools, and reading a whole file with such errors. The text
// helpers (quoting as Go's %q does ...) are in support/text.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantrell::k8s {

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

}  // namespace vantrell::k8s
