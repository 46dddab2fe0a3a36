#include "k8s/files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "support/text.h"

namespace vantrell::k8s {

std::string SystemErrorText(int err) {
  std::string text = std::strerror(err);
  // "Permission denied" as "permission denied"; an acronym ("RPC struct is bad") stays.
  const auto capital = [&](size_t i) { return i < text.size() && text[i] >= 'A' && text[i] <= 'Z'; };
  if (capital(0) && !capital(1)) text.replace(0, 1, support::AsciiLower(std::string_view(text).substr(0, 1)));
  return text;
}

std::string FileErrorText(std::string_view op, std::string_view path, int err) {
  std::string out(op);
  out += ' ';
  out.append(path);
  out += ": ";
  out += SystemErrorText(err);
  return out;
}

FileRead ReadWholeFile(const std::string& path, size_t limit) {
  FileRead r;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; the type is checked before reading.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    r.error = FileErrorText("open", path, errno);
    return r;
  }
  auto refuse = [&](std::string why) {
    ::close(fd);
    r.error = "read " + path + ": " + why;
    r.refused = true;
    return r;
  };
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    r.error = FileErrorText("stat", path, errno);
    ::close(fd);
    return r;
  }
  // A directory keeps its own read error ("is a directory"); devices, FIFOs and sockets could
  // stream without end. The null device is the customary empty file (KUBECONFIG=/dev/null)
  // and reads as one.
  const bool null_device = S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
  if (null_device) {
    ::close(fd);
    r.ok = true;
    return r;
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return refuse("not a regular file");
  const std::string too_large = "the file is larger than " + std::to_string(limit >> 20) + " MiB";
  if (static_cast<uint64_t>(st.st_size) > limit) return refuse(too_large);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (st.st_size > 0) r.content.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.error = FileErrorText("read", path, errno);
      ::close(fd);
      r.content.clear();
      return r;
    }
    if (n == 0) break;
    // The size seen by fstat is no promise: the file may grow while it is read.
    if (r.content.size() + static_cast<size_t>(n) > limit) {
      r.content.clear();
      return refuse(too_large);
    }
    r.content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  r.ok = true;
  return r;
}

}  // namespace vantrell::k8s
