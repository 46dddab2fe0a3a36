#include "preflight/preflight.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <streambuf>
#include <system_error>

#include <fmt/format.h>

#include "common/info.h"
#include "preflight/output.h"
#include "preflight/pipeline.h"
#include "support/log.h"

namespace vantrell::preflight {

const std::string_view kUsage =
    "Checks the platform's objects before an upgrade, read-only: manifests (YAML or JSON files,\n"
    "directories, - for standard input) or, with no PATH, the live cluster.\n"
    "Usage:\n"
    "  vantrell-preflight [options] [PATH...]\n"
    "Options:\n"
    "  -o, --output=FORMAT              text (default) or json\n"
    "  -q, --quiet                      print the summary line only\n"
    "      --strict                     warnings count as findings (exit status 2)\n"
    "  -n, --namespace=NS               namespace of objects that name none [default: default]\n"
    "      --kubeconfig=PATH            kubeconfig file (default: KUBECONFIG, else in-cluster)\n"
    "      --context=NAME               kubeconfig context (default: its current context)\n"
    "      --fn-pod-namespace=NS        namespace of function pods [default: korvane-function]\n"
    "      --envbuilder-namespace=NS    namespace of builder pods [default: korvane-builder]\n"
    "  -j, --jobs=N                     threads that check objects, 1 to 64 (1: on the reading thread)\n"
    "                                   [default: the CPUs available, at most 8]\n"
    "  -h, --help                       print this text\n"
    "      --version                    print the build information\n"
    "Exit status: 0 no findings, 2 findings, 1 the check could not be made.\n";

namespace {

struct ValueOption {
  std::string_view long_name;
  char short_name;
  std::string Options::*member;
};

const ValueOption kValueOptions[] = {
    {"namespace", 'n', &Options::ns},
    {"kubeconfig", 0, &Options::kubeconfig},
    {"context", 0, &Options::context},
    {"fn-pod-namespace", 0, &Options::fn_pod_ns},
    {"envbuilder-namespace", 0, &Options::envbuilder_ns},
};

Expected<void> SetOutput(Options& o, std::string_view value) {
  if (value == "json") o.json = true;
  else if (value == "text") o.json = false;
  else return Fail(fmt::format("unknown output format \"{}\" (text or json)", value));
  return {};
}

constexpr unsigned kMaxJobs = 64;

Expected<void> SetJobs(Options& o, std::string_view value) {
  unsigned n = 0;
  bool digits = !value.empty() && value.size() <= 3;
  for (char c : value) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (!digits || n < 1 || n > kMaxJobs)
    return Fail(fmt::format("option --jobs takes a number from 1 to {}, not \"{}\"", kMaxJobs, value));
  o.jobs = n;
  return {};
}

// ---- reading files ----

class FileSink final : public ManifestSink {
 public:
  FileSink(std::string file, CheckPipeline& pipeline) : file_(std::move(file)), pipeline_(pipeline) {}

  void Object(const ManifestObject& object) override {
    pipeline_.Check(object.json, ObjectKey{file_, object.line, {}, {}, {}});
  }
  void Fault(int line, std::string message) override {
    pipeline_.Add(ObjectKey{file_, line, {}, {}, {}}, Finding{Severity::kError, "parse", {}, std::move(message)});
  }

 private:
  std::string file_;
  CheckPipeline& pipeline_;
};

constexpr size_t kHeadBytes = 64 * 1024;

// Reads up to `buf.size()` bytes of standard input into `buf` (fewer only at its end). The
// error number, or 0.
int ReadStdin(std::span<char> buf, size_t& got) {
  got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::read(0, buf.data() + got, buf.size() - got);
    if (n > 0) got += static_cast<size_t>(n);
    else if (n == 0) return 0;
    else if (errno != EINTR) return errno;
  }
  return 0;
}

// Standard input as a stream: its first bytes, already read, then the rest as it comes.
class StdinBuffer final : public std::streambuf {
 public:
  explicit StdinBuffer(std::string head) : head_(std::move(head)) {
    setg(head_.data(), head_.data(), head_.data() + head_.size());
  }
  int error() const { return error_; }

 protected:
  int_type underflow() override {
    size_t got = 0;
    if (error_ == 0) error_ = ReadStdin(buf_, got);
    if (got == 0) return traits_type::eof();
    setg(buf_.data(), buf_.data(), buf_.data() + got);
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  std::string head_;
  std::array<char, 1 << 16> buf_;
  int error_ = 0;
};

// Checks a file's text, of which `head` (the first kHeadBytes, or all of it) is read. A binary
// file is a fault of its own. JSON streams, one item of a list at a time: `more(buf, got)` reads
// the next bytes into `buf` (got == 0 at the end) and is false once a read failed (booked as
// unreadable by it), which ends the file unfinished. `yaml()` reads YAML from the first byte.
template <class More, class Yaml>
void CheckText(const std::string& label, std::string_view head, const ReadLimits& limits, FileSink& sink, More more,
               Yaml yaml) {
  if (IsUtf16Mark(head)) {
    sink.Fault(1, std::string(kUtf16Text));
    return;
  }
  if (LooksBinary(head)) {
    sink.Fault(0, "a binary file, not YAML or JSON text");
    return;
  }
  if (DetectFormat(label, head) == Format::kYaml) return yaml();
  JsonStreamReader reader(limits, sink);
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

// Standard input streams as a file does, one item or document at a time.
void CheckStdin(const ReadLimits& limits, Report& report, CheckPipeline& pipeline) {
  auto unreadable = [&](int error) {
    report.unreadable.emplace_back("-", fmt::format("reading standard input: {}", std::strerror(error)));
  };
  std::string head(kHeadBytes, '\0');
  size_t got = 0;
  if (const int error = ReadStdin(head, got); error != 0) return unreadable(error);
  head.resize(got);
  ++report.files;
  FileSink sink("-", pipeline);
  auto more = [&](std::span<char> buf, size_t& n) {
    const int error = ReadStdin(buf, n);
    if (error == 0) return true;
    n = 0;  // what came before the error is not checked
    unreadable(error);
    return false;
  };
  auto yaml = [&] {
    StdinBuffer buffer(std::move(head));  // the last use of the head
    std::istream in(&buffer);
    ReadYaml(in, limits, sink);
    if (buffer.error() != 0) unreadable(buffer.error());
  };
  CheckText("-", head, limits, sink, more, yaml);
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

bool IsManifestName(const std::filesystem::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".yaml" || ext == ".yml" || ext == ".json";
}

void CheckDirectory(const std::string& dir, const ReadLimits& limits, Report& report, CheckPipeline& pipeline) {
  std::vector<std::string> files;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(dir, std::filesystem::directory_options::skip_permission_denied, ec);
  if (ec) {
    report.unreadable.emplace_back(dir, fmt::format("cannot read directory {}: {}", dir, ec.message()));
    return;
  }
  for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      report.unreadable.emplace_back(dir, fmt::format("reading directory {}: {}", dir, ec.message()));
      return;
    }
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && IsManifestName(it->path())) files.push_back(it->path().string());
  }
  // Directory order is the file system's: sort, so that reports compare between runs.
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) CheckFile(f, limits, report, pipeline);
}

bool StdoutIsTerminal() {
  if (::isatty(1) == 0) return false;
  if (const char* no_colour = std::getenv("NO_COLOR"); no_colour != nullptr && *no_colour != '\0') return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term) != "dumb";
}

bool WriteStdout(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

}  // namespace

Expected<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_done || a == "-" || a.empty() || a[0] != '-') {
      o.paths.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    // Takes the value of option `name`: inline (after '=' or glued to a short option) or the
    // next argument.
    auto value_of = [&](std::string_view name, std::optional<std::string> inline_value) -> Expected<std::string> {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) return Fail(fmt::format("option {} needs a value", name));
      return args[++i];
    };
    if (a.starts_with("--")) {
      const size_t eq = a.find('=');
      const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      std::optional<std::string> inline_value;
      if (eq != std::string::npos) inline_value = a.substr(eq + 1);
      auto flag = [&](bool Options::*member) -> Expected<void> {
        if (inline_value) return Fail(fmt::format("option --{} takes no value", name));
        o.*member = true;
        return {};
      };
      Expected<void> done;
      if (name == "help") done = flag(&Options::help);
      else if (name == "version") done = flag(&Options::version);
      else if (name == "quiet") done = flag(&Options::quiet);
      else if (name == "strict") done = flag(&Options::strict);
      else if (name == "output") {
        auto v = value_of("--output", inline_value);
        done = v ? SetOutput(o, *v) : Expected<void>(Fail(v.error()));
      } else if (name == "jobs") {
        auto v = value_of("--jobs", inline_value);
        done = v ? SetJobs(o, *v) : Expected<void>(Fail(v.error()));
      } else {
        const ValueOption* opt = nullptr;
        for (const ValueOption& candidate : kValueOptions)
          if (candidate.long_name == name) opt = &candidate;
        if (opt == nullptr) return Fail(fmt::format("unknown option --{}", name));
        auto v = value_of("--" + name, inline_value);
        if (!v) return Fail(v.error());
        o.*(opt->member) = *v;
      }
      if (!done) return Fail(done.error());
      continue;
    }
    // Short options, possibly grouped ("-qo json"); one that takes a value ends the group.
    for (size_t k = 1; k < a.size(); ++k) {
      const char c = a[k];
      std::optional<std::string> rest;
      if (k + 1 < a.size()) rest = a.substr(k + 1);
      if (c == 'h') o.help = true;
      else if (c == 'q') o.quiet = true;
      else if (c == 'o' || c == 'n' || c == 'j') {
        auto v = value_of(fmt::format("-{}", c), rest);
        if (!v) return Fail(v.error());
        if (c == 'o') {
          if (auto set = SetOutput(o, *v); !set) return Fail(set.error());
        } else if (c == 'j') {
          if (auto set = SetJobs(o, *v); !set) return Fail(set.error());
        } else {
          o.ns = *v;
        }
        break;
      } else {
        return Fail(fmt::format("unknown option -{}", c));
      }
    }
  }
  if (o.ns.empty()) return Fail("option --namespace needs a namespace");
  return o;
}

void CheckPaths(const Options& options, const ReadLimits& limits, Report& report) {
  report.mode = "files";
  const CheckSettings settings{options.ns};
  ReferenceIndex index;  // offline, nothing is gathered
  CheckPipeline pipeline(options.jobs, settings, report, index);
  for (const std::string& path : options.paths) {
    if (path == "-") {
      CheckStdin(limits, report, pipeline);
      continue;
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
      report.unreadable.emplace_back(path, fmt::format("cannot read {}: {}", path, std::strerror(errno)));
    } else if (S_ISDIR(st.st_mode)) {
      CheckDirectory(path, limits, report, pipeline);
    } else if (S_ISREG(st.st_mode)) {
      CheckFile(path, limits, report, pipeline);
    } else {
      // A device or a pipe given by name could block or never end (/dev/zero).
      report.unreadable.emplace_back(path, fmt::format("cannot read {}: not a regular file or directory", path));
    }
  }
  pipeline.Drain();
}

int Main(const std::vector<std::string>& args) {
  auto options = ParseOptions(args);
  if (!options) {
    support::WriteStderr(fmt::format("vantrell-preflight: {}\nRun \"vantrell-preflight --help\" for usage.\n",
                                     options.error().text()));
    return 1;
  }
  if (options->help) return WriteStdout(kUsage) ? 0 : 1;
  if (options->version) return WriteStdout(common::CurrentBuildMeta().String() + "\n") ? 0 : 1;

  Report report;
  if (!options->paths.empty()) {
    CheckPaths(*options, ReadLimits{}, report);
  } else if (auto checked = CheckCluster(*options, report); !checked) {
    support::WriteStderr(fmt::format("vantrell-preflight: {}\n", checked.error().text()));
    return 1;
  }
  for (const auto& [input, message] : report.unreadable)
    support::WriteStderr(fmt::format("vantrell-preflight: {}\n", message));

  const std::string text =
      options->json ? FormatJson(report) : FormatText(report, TextStyle{StdoutIsTerminal(), options->quiet});
  if (!WriteStdout(text)) return 1;
  return report.ExitStatus(options->strict);
}

}  // namespace vantrell::preflight
