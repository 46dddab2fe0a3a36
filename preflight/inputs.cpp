#include "preflight/inputs.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <streambuf>
#include <system_error>

#include <fmt/format.h>

#include "preflight/pipeline.h"

namespace vantrell::preflight {

namespace {

class FileSink final : public ManifestSink {
 public:
  FileSink(std::string file, CheckPipeline& pipeline) : file_(std::move(file)), pipeline_(pipeline) {}

  void Object(const ManifestObject& object) override {
    ObjectKey where{file_, object.line, {}, {}, {}, object.item};
    // Only a typed list lends its items a kind.
    if (!object.list_kind.ends_with("List") || object.list_kind == "List") return pipeline_.Check(object.json, where);
    pipeline_.Check(object.json, where, ListType{std::string(object.list_api_version), std::string(object.list_kind)});
  }
  void Fault(int line, std::string message) override {
    pipeline_.Add(ObjectKey{file_, line, {}, {}, {}},
                  Finding{Severity::kError, CheckKind::kParse, {}, std::move(message)});
  }

 private:
  std::string file_;
  CheckPipeline& pipeline_;
};

constexpr size_t kHeadBytes = 64 * 1024;

// Reads up to `buf.size()` bytes of `fd` into `buf` (fewer only at its end). The error
// number, or 0.
int ReadFd(int fd, std::span<char> buf, size_t& got) {
  got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n > 0) got += static_cast<size_t>(n);
    else if (n == 0) return 0;
    else if (errno != EINTR) return errno;
  }
  return 0;
}

// A descriptor as a stream: its first bytes, already read, then the rest as it comes.
class FdBuffer final : public std::streambuf {
 public:
  FdBuffer(int fd, std::string head) : fd_(fd), head_(std::move(head)) {
    setg(head_.data(), head_.data(), head_.data() + head_.size());
  }
  int error() const { return error_; }

 protected:
  int_type underflow() override {
    size_t got = 0;
    if (error_ == 0) error_ = ReadFd(fd_, buf_, got);
    if (got == 0) return traits_type::eof();
    setg(buf_.data(), buf_.data(), buf_.data() + got);
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  int fd_;
  std::string head_;
  std::array<char, 1 << 16> buf_;
  int error_ = 0;
};

// Checks a file's text, of which `head` (the first kHeadBytes, or all of it) is read. A binary
// or UTF-16 file is a fault of its own. JSON streams, one item of a list (or one object of a
// stream of objects) at a time: `more(buf, got)` reads the next bytes into `buf` (got == 0 at
// the end) and is false once a read failed (booked as unreadable by it), which ends the file
// unfinished. `yaml()` reads YAML from the first byte.
template <class More, class Yaml>
void CheckText(const std::string& label, std::string_view head, const ReadLimits& limits, FileSink& sink, More more,
               Yaml yaml) {
  if (IsUtf16Mark(head)) {
    sink.Fault(1, std::string(kUtf16Text));
    return;
  }
  if (LooksBinary(head)) {
    sink.Fault(1, "a binary file (it holds a NUL byte), not YAML or JSON text");
    return;
  }
  if (DetectFormat(label, head) == Format::kYaml) return yaml();
  JsonStreamReader reader(limits, sink);
  // A byte order mark before JSON is no character of it, as for kubectl.
  if (head.starts_with(kUtf8Mark)) head.remove_prefix(kUtf8Mark.size());
  reader.Feed(head);
  std::string buf(size_t{1} << 20, '\0');
  for (;;) {
    size_t got = 0;
    const bool ok = more(std::span<char>(buf), got);
    if (got > 0) reader.Feed(std::string_view(buf.data(), got));
    if (!ok) return;
    if (got == 0) break;
  }
  reader.Finish();
}

// A stream (standard input, a named pipe) is read as a file is, one item or document at a time.
void CheckStream(int fd, const std::string& label, const ReadLimits& limits, Report& report, CheckPipeline& pipeline) {
  const std::string what = label == "-" ? "standard input" : label;
  auto unreadable = [&](int error) {
    report.unreadable.emplace_back(label, fmt::format("reading {}: {}", what, std::strerror(error)));
  };
  std::string head(kHeadBytes, '\0');
  size_t got = 0;
  if (const int error = ReadFd(fd, head, got); error != 0) return unreadable(error);
  head.resize(got);
  ++report.files;
  FileSink sink(label, pipeline);
  auto more = [&](std::span<char> buf, size_t& n) {
    const int error = ReadFd(fd, buf, n);
    if (error == 0) return true;
    n = 0;  // what came before the error is not checked
    unreadable(error);
    return false;
  };
  auto yaml = [&] {
    FdBuffer buffer(fd, std::move(head));  // the last use of the head
    std::istream in(&buffer);
    ReadYaml(in, limits, sink);
    if (buffer.error() != 0) unreadable(buffer.error());
  };
  CheckText(label, head, limits, sink, more, yaml);
}

void CheckFile(const std::string& path, const ReadLimits& limits, Report& report, CheckPipeline& pipeline) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    report.unreadable.emplace_back(path, fmt::format("cannot open {}: {}", path, std::strerror(errno)));
    return;
  }
  ++report.files;
  FileSink sink(path, pipeline);
  std::string head(kHeadBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  auto more = [&](std::span<char> buf, size_t& n) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    n = static_cast<size_t>(in.gcount());
    if (!in.bad()) return true;
    report.unreadable.emplace_back(path, fmt::format("reading {}: {}", path, std::strerror(errno)));
    return false;
  };
  // YAML streams from the file, one document (or one item of a list) at a time.
  auto yaml = [&] {
    in.clear();
    in.seekg(0);
    ReadYaml(in, limits, sink);
  };
  CheckText(path, head, limits, sink, more, yaml);
}

void CheckPipe(const std::string& path, const ReadLimits& limits, Report& report, CheckPipeline& pipeline) {
  // Opening a pipe again waits for a writer, and the one of standard input may be gone already.
  if (path == "/dev/stdin" || path == "/dev/fd/0" || path == "/proc/self/fd/0")
    return CheckStream(0, path, limits, report, pipeline);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    report.unreadable.emplace_back(path, fmt::format("cannot open {}: {}", path, std::strerror(errno)));
    return;
  }
  CheckStream(fd, path, limits, report, pipeline);
  ::close(fd);
}

bool IsManifestName(const std::filesystem::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".yaml" || ext == ".yml" || ext == ".json";
}

// Whether --exclude names `path` (the whole path as met, or its last part).
bool Excluded(const std::vector<std::string>& patterns, const std::filesystem::path& path) {
  const std::string whole = path.string(), name = path.filename().string();
  for (const std::string& p : patterns)
    if (::fnmatch(p.c_str(), whole.c_str(), 0) == 0 || ::fnmatch(p.c_str(), name.c_str(), 0) == 0) return true;
  return false;
}

// Collects the manifest files under `dir` into `files`. A directory that cannot be read, a
// dangling symbolic link and a manifest name that is no regular file (a FIFO would block the
// read) are unreadable inputs: the tree was not read whole. Symbolic links to directories are
// not followed, as kubectl's walk does not follow them.
void Walk(const std::filesystem::path& dir, const Options& options, Report& report, std::vector<std::string>& files) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    report.unreadable.emplace_back(dir.string(),
                                   fmt::format("cannot read directory {}: {}", dir.string(), ec.message()));
    return;
  }
  std::vector<fs::path> subdirs;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (Excluded(options.exclude, p)) continue;
    std::error_code type_ec;
    const fs::file_status own = it->symlink_status(type_ec);
    if (fs::is_directory(own)) {
      subdirs.push_back(p);
      continue;
    }
    if (!IsManifestName(p)) continue;
    const fs::file_status target = it->status(type_ec);
    if (fs::is_symlink(own) && !fs::exists(target)) {
      report.unreadable.emplace_back(p.string(), fmt::format("cannot read {}: a dangling symbolic link", p.string()));
    } else if (fs::is_regular_file(target)) {
      files.push_back(p.string());
    } else if (!fs::is_directory(target)) {
      report.unreadable.emplace_back(p.string(),
                                     fmt::format("cannot read {}: not a regular file (a FIFO, socket or device)",
                                                 p.string()));
    }
  }
  if (ec) {
    report.unreadable.emplace_back(dir.string(), fmt::format("reading directory {}: {}", dir.string(), ec.message()));
  }
  for (const fs::path& sub : subdirs) Walk(sub, options, report, files);
}

void CheckDirectory(const std::string& dir, const Options& options, const ReadLimits& limits, Report& report,
                    CheckPipeline& pipeline) {
  std::vector<std::string> files;
  Walk(dir, options, report, files);
  // Directory order is the file system's: sort, so that reports compare between runs.
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) CheckFile(f, limits, report, pipeline);
}

}  // namespace

void CheckPaths(const Options& options, const ReadLimits& limits, Report& report) {
  report.mode = "files";
  const CheckSettings settings{options.ns};
  ReferenceIndex index;  // offline, nothing is gathered
  CheckPipeline pipeline(options.jobs, settings, report, index);
  for (const std::string& path : options.paths) {
    if (path == "-") {
      CheckStream(0, "-", limits, report, pipeline);
      continue;
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
      report.unreadable.emplace_back(path, fmt::format("cannot read {}: {}", path, std::strerror(errno)));
    } else if (S_ISDIR(st.st_mode)) {
      CheckDirectory(path, options, limits, report, pipeline);
    } else if (S_ISREG(st.st_mode)) {
      CheckFile(path, limits, report, pipeline);
    } else if (S_ISFIFO(st.st_mode)) {
      CheckPipe(path, limits, report, pipeline);
    } else {
      // A device could block or never end (/dev/zero).
      report.unreadable.emplace_back(path, fmt::format("cannot read {}: not a regular file, directory or pipe", path));
    }
  }
  pipeline.Drain();
  // Nothing at all: an empty pipe (a failed `helm template`), an empty tree. Not a clean run.
  if (report.documents == 0 && report.objects.empty() && report.unreadable.empty()) {
    std::string inputs;
    for (const std::string& p : options.paths)
      inputs += (inputs.empty() ? "" : ", ") + (p == "-" ? "standard input" : p);
    report.unreadable.emplace_back(
        options.paths.size() == 1 ? options.paths[0] : std::string(),
        fmt::format("no object found in {} (an empty input, or a tree without .yaml, .yml or .json files)", inputs));
  }
}

}  // namespace vantrell::preflight
