// Reading a whole credential, certificate or kubeconfig file, with bounds on what is read, and
// the error texts of the system's calls in the form operators know from Kubernetes tools
// ("open <path>: no such file or directory"). The other text helpers are in support/text.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantrell::k8s {

// The text of errno value `err`, its first letter in lower case unless the word is an acronym:
// "permission denied".
std::string SystemErrorText(int err);

// "<op> <path>: <system error text>", e.g. "stat /x: no such file or directory".
std::string FileErrorText(std::string_view op, std::string_view path, int err);

// The most a credential, certificate or kubeconfig file may hold; far beyond any real one.
inline constexpr size_t kMaxFileBytes = size_t{16} << 20;

// The whole content of a file, or the error of opening or reading it. Anything but a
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
