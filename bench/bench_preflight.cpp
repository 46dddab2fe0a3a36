// vantrell-preflight on a manifest of 100,000 functions (about 1 KB each, as a cluster returns
// them), as a YAML List (block style, as `kubectl get -o yaml` writes it) and as a JSON
// FunctionList, and (for the binary) as a YAML stream of one document per function ("YAMLd").
// Prints, per format:
//   - in-process, best of three runs: the parser alone (libyaml with every event dropped, and
//     yaml-cpp's in one run for comparison; simdjson walking the items), the reader (one JSON
//     text per object, nothing checked) and the whole check (decode, validation, reference rule)
//     with one checking thread and with the default number (DefaultJobs), and check/parse
//     (YAML: against libyaml's parse); the two reports must be the same;
//   - the real binary run on the file (under /usr/bin/time): wall time and peak RSS, best of
//     three, at 10,000 and 100,000 objects, with -j 1 and with the default, to show how memory
//     follows the size of the input; also the JSON list with a validation finding in every
//     function ("JSONf": what the report costs per finding) and the YAML documents spread over
//     1,000 files of a tree ("files").
//   - with the emulator library: the live mode on the same 100,000 functions served by the
//     emulator, against curl fetching the function list alone.
// Needs /usr/bin/time (Debian's "time") and, for the live figures, curl.
// Usage: bench_preflight PATH-TO-vantrell-preflight [COUNT]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <malloc.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <spanstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <simdjson.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>
#include <yaml.h>

#include <fmt/format.h>

#include "bench/function_list_gen.h"
#include "preflight/check.h"
#include "preflight/manifest.h"
#include "preflight/output.h"
#include "preflight/pipeline.h"
#ifdef VANTRELL_BENCH_LIVE
#include "tests/emulator/emulator.h"
#endif

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using vantrell::preflight::ManifestObject;
using vantrell::preflight::ManifestSink;
using vantrell::preflight::ReadLimits;

// The function of MakeFunction in block-style YAML.
void AppendYamlFunction(std::string& out, size_t i) {
  const std::string n = std::to_string(i);
  out += fmt::format(
      "- apiVersion: korvane.io/v1\n"
      "  kind: Function\n"
      "  metadata:\n"
      "    annotations:\n"
      "      description: generated function number {0}\n"
      "      korvane.io/revision: \"{0}\"\n"
      "    creationTimestamp: \"2021-06-01T10:00:00Z\"\n"
      "    generation: 1\n"
      "    labels:\n"
      "      app: shop\n"
      "      owner: team-{0}\n"
      "      tier: backend\n"
      "    managedFields:\n"
      "    - apiVersion: korvane.io/v1\n"
      "      fieldsType: FieldsV1\n"
      "      fieldsV1:\n"
      "        f:spec:\n"
      "          .: {{}}\n"
      "          f:InvokeStrategy:\n"
      "            .: {{}}\n"
      "          f:configmaps: {{}}\n"
      "          f:environment: {{}}\n"
      "          f:package: {{}}\n"
      "          f:resources: {{}}\n"
      "          f:secrets: {{}}\n"
      "      manager: korvane-cli\n"
      "      operation: Update\n"
      "      time: \"2021-06-01T10:00:00Z\"\n"
      "    name: function-{0}\n"
      "    namespace: fn-ns\n"
      "    resourceVersion: \"{1}\"\n"
      "    uid: 4f1c2b8e-0d3a-4e5f-9a7b-{2:0>12}\n"
      "  spec:\n"
      "    InvokeStrategy:\n"
      "      ExecutionStrategy:\n"
      "        ExecutorType: poolmgr\n"
      "        MaxScale: 10\n"
      "        MinScale: 1\n"
      "        TargetCPUPercent: 80\n"
      "      StrategyType: execution\n"
      "    configmaps:\n"
      "    - name: settings\n"
      "      namespace: fn-ns\n"
      "    environment:\n"
      "      name: nodejs-{3}\n"
      "      namespace: fn-ns\n"
      "    package:\n"
      "      functionName: handler.main\n"
      "      packageref:\n"
      "        name: pkg-{0}\n"
      "        namespace: fn-ns\n"
      "        resourceversion: \"{4}\"\n"
      "    resources:\n"
      "      limits:\n"
      "        cpu: 500m\n"
      "        memory: 256Mi\n"
      "      requests:\n"
      "        cpu: 100m\n"
      "        memory: 128Mi\n"
      "    secrets:\n"
      "    - name: db-credentials\n"
      "      namespace: fn-ns\n"
      "    - name: api-key-{0}\n"
      "      namespace: fn-ns\n",
      n, 1000000 + i, n, i % 7, 2000000 + i);
}

std::string MakeYamlList(size_t count) {
  std::string out = "apiVersion: v1\nitems:\n";
  out.reserve(count * 1700);
  for (size_t i = 0; i < count; ++i) AppendYamlFunction(out, i);
  out += "kind: List\nmetadata:\n  resourceVersion: \"\"\n";
  return out;
}

// The same functions as a stream of documents, one per function (as `helm template` writes).
std::string MakeYamlDocuments(size_t count) {
  std::string out, item;
  out.reserve(count * 1700);
  for (size_t i = 0; i < count; ++i) {
    item.clear();
    AppendYamlFunction(item, i);
    out += "---\n";
    for (size_t at = 0; at < item.size();) {
      const size_t end = item.find('\n', at) + 1;
      out.append(item, at + 2, end - at - 2);  // "- " or "  "
      at = end;
    }
  }
  return out;
}

// libyaml with every event dropped: the parser the reader is built on.
bool LibyamlParse(std::string_view text) {
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  bool ok = true;
  for (bool end = false; !end;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      ok = false;
      break;
    }
    end = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return ok;
}

// yaml-cpp with every event dropped: the parser the reader was first built on, for comparison.
class NullHandler final : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// Counts the objects it is handed (jobs 0); or checks them as the program does, through a
// pipeline of `jobs` checking threads.
class BenchSink final : public ManifestSink {
 public:
  explicit BenchSink(unsigned jobs) {
    if (jobs > 0) pipeline_ = std::make_unique<vantrell::preflight::CheckPipeline>(jobs, settings_, report, index_);
  }
  void Object(const ManifestObject& object) override {
    ++objects;
    if (pipeline_) pipeline_->Check(object.json, {"bench.yaml", object.line, {}, {}, {}});
  }
  void Fault(int, std::string message) override { faults.push_back(std::move(message)); }
  void Drain() {
    if (pipeline_) pipeline_->Drain();
  }

  size_t objects = 0;
  std::vector<std::string> faults;
  vantrell::preflight::Report report;

 private:
  vantrell::preflight::CheckSettings settings_;
  vantrell::preflight::ReferenceIndex index_;
  std::unique_ptr<vantrell::preflight::CheckPipeline> pipeline_;
};

double BestSeconds(int runs, const std::function<void()>& fn) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

struct BinaryRun {
  double seconds = 0;
  long max_rss_kib = 0;
  int status = -1;
};

// Runs the binary under /usr/bin/time, whose figures are the child's own: a child spawned
// from this (large) process would inherit its peak RSS in the kernel's accounting.
BinaryRun RunCommand(std::vector<std::string> command, const std::string& figures) {
  std::vector<std::string> args = {"/usr/bin/time", "-f", "%e %M", "-o", figures};
  args.insert(args.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  BinaryRun run;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The figures are the last line: a command that exits non-zero (findings) gets a line of its own
  // before them ("Command exited with non-zero status 2").
  std::ifstream in(figures);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  std::istringstream(last) >> run.seconds >> run.max_rss_kib;
  return run;
}

// The fastest of `runs` runs of `command`. Memory this process freed is handed back after each
// (the live runs leave the emulator's arenas behind).
BinaryRun BestRun(int runs, const std::vector<std::string>& command, const std::string& figures) {
  BinaryRun best;
  best.seconds = 1e300;
  for (int i = 0; i < runs; ++i) {
    const BinaryRun r = RunCommand(command, figures);
    malloc_trim(0);
    if (r.seconds < best.seconds) best = r;
  }
  return best;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH-TO-vantrell-preflight [COUNT]\n", argv[0]);
    return 1;
  }
  const std::string binary = argv[1];
  const size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;
  const int runs = 3;
  const ReadLimits limits;
  const unsigned jobs = vantrell::preflight::DefaultJobs();

  const std::string yaml = MakeYamlList(count);
  std::string json = vantrell::bench::MakeFunctionListJson(count);
  std::printf("%zu functions: YAML %.1f MB, JSON %.1f MB; default jobs here: %u\n\n", count, yaml.size() / 1e6,
              json.size() / 1e6, jobs);

  // ---- in-process ----
  std::printf("%-6s %-48s %10s %10s\n", "format", "stage", "seconds", "MB/s");
  auto row = [](const char* format, const std::string& stage, double s, size_t bytes) {
    std::printf("%-6s %-48s %10.3f %10.1f\n", format, stage.c_str(), s, bytes / 1e6 / s);
  };

  const double yaml_parse = BestSeconds(runs, [&] {
    if (!LibyamlParse(yaml)) std::abort();
  });
  // One run: yaml-cpp takes some 20 s for the whole list.
  const double yaml_cpp_parse = BestSeconds(1, [&] {
    std::ispanstream in(std::span<const char>(yaml.data(), yaml.size()));
    YAML::Parser parser(in);
    NullHandler handler;
    while (parser.HandleNextDocument(handler)) {
    }
  });
  // Reading alone (the sink counts) and the whole check on 1 and on `jobs` threads, for one of
  // the two readers; the reports of the two checks are compared whole.
  struct Figures {
    double read, check1, checkn;
    size_t objects = 0, checked = 0, errors = 0;
    bool same = false;
  };
  auto measure = [&](auto reader, std::string_view text) {
    Figures f{};
    f.read = BestSeconds(runs, [&] {
      BenchSink sink(0);
      reader(text, limits, sink);
      f.objects = sink.objects;
    });
    std::string reports[2];
    for (int k = 0; k < 2; ++k) {
      vantrell::preflight::Report last;
      (k == 0 ? f.check1 : f.checkn) = BestSeconds(runs, [&] {
        BenchSink sink(k == 0 ? 1 : jobs);
        reader(text, limits, sink);
        sink.Drain();
        last = std::move(sink.report);
      });
      f.checked = last.CheckedTotal();
      f.errors = last.errors;
      reports[k] = vantrell::preflight::FormatJson(last);
    }
    f.same = reports[0] == reports[1];
    return f;
  };
  const Figures y = measure([](std::string_view t, const auto& l,
                               BenchSink& s) { vantrell::preflight::ReadYaml(t, l, s); },
                            std::string_view(yaml));
  const std::string n_threads = fmt::format("check, {} threads", jobs);
  row("YAML", "yaml-cpp parse, events dropped (one run)", yaml_cpp_parse, yaml.size());
  row("YAML", "libyaml parse, events dropped", yaml_parse, yaml.size());
  row("YAML", "read: one JSON text per object", y.read, yaml.size());
  row("YAML", "check, 1 thread: read + decode + validate + refs", y.check1, yaml.size());
  row("YAML", n_threads, y.checkn, yaml.size());

  const double json_parse = BestSeconds(runs, [&] {
    simdjson::ondemand::parser parser;
    simdjson::padded_string padded(json);
    auto doc = parser.iterate(padded);
    size_t n = 0;
    for (auto item : doc["items"].get_array()) {
      (void)item;
      ++n;
    }
    if (n != count) std::abort();
  });
  const Figures j = measure([](std::string_view t, const auto& l,
                               BenchSink& s) { vantrell::preflight::ReadJson(t, l, s); },
                            std::string_view(json));
  row("JSON", "simdjson walk of the items", json_parse, json.size());
  row("JSON", "read: one JSON text per object", j.read, json.size());
  row("JSON", "check, 1 thread: read + decode + validate + refs", j.check1, json.size());
  row("JSON", n_threads, j.checkn, json.size());
  std::printf("\nobjects read: YAML %zu, JSON %zu; checked: YAML %zu (%zu errors), JSON %zu (%zu errors)\n", y.objects,
              j.objects, y.checked, y.errors, j.checked, j.errors);
  std::printf("same report with 1 and %u threads: YAML %s, JSON %s\n", jobs, y.same ? "yes" : "NO",
              j.same ? "yes" : "NO");
  std::printf("check / parse, 1 thread: YAML %.2f, JSON %.2f; %u threads: YAML %.2f, JSON %.2f\n\n",
              y.check1 / yaml_parse, j.check1 / json_parse, jobs, y.checkn / yaml_parse, j.checkn / json_parse);

  // ---- the binary ----
  const std::string dir = std::filesystem::temp_directory_path().string() + "/bench-preflight-" +
                          std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::printf("%-6s %9s %10s %6s %10s %14s %7s\n", "format", "objects", "file MB", "jobs", "seconds", "peak RSS MiB",
              "status");
  for (size_t n : {count / 10, count}) {
    const std::string y = n == count ? yaml : MakeYamlList(n);
    const std::string d = MakeYamlDocuments(n);
    const std::string j = n == count ? json : vantrell::bench::MakeFunctionListJson(n);
    WriteFile(dir + "/list.yaml", y);
    WriteFile(dir + "/docs.yaml", d);
    WriteFile(dir + "/list.json", j);
    // The same list with a validation finding in every function: what the report costs.
    std::string f = j;
    for (size_t at = 0; (at = f.find("\"poolmgr\"", at)) != std::string::npos; at += 9) f.replace(at, 9, "\"turbo\"");
    WriteFile(dir + "/findings.json", f);
    // The YAML documents spread over 1,000 files of a tree (10 directories).
    std::filesystem::remove_all(dir + "/tree");
    const size_t files = 1000, per_file = std::max<size_t>(1, n / files);
    for (size_t k = 0; k < files; ++k) {
      const std::string sub = fmt::format("{}/tree/d{}", dir, k % 10);
      std::filesystem::create_directories(sub);
      WriteFile(fmt::format("{}/f{}.yaml", sub, k), MakeYamlDocuments(per_file));
    }
    for (const auto& [format, file, bytes] :
         {std::tuple{"YAML", dir + "/list.yaml", y.size()}, std::tuple{"YAMLd", dir + "/docs.yaml", d.size()},
          std::tuple{"JSON", dir + "/list.json", j.size()}, std::tuple{"JSONf", dir + "/findings.json", f.size()},
          std::tuple{"files", dir + "/tree", d.size() / n * per_file * files}}) {
      for (const std::string jobs_arg : {"1", ""}) {
        std::vector<std::string> command = {binary, "-q", file};
        if (!jobs_arg.empty()) command.insert(command.begin() + 1, {"-j", jobs_arg});
        const BinaryRun best = BestRun(runs, command, dir + "/figures");
        std::printf("%-6s %9zu %10.1f %6s %10.3f %14.1f %7d\n", format, n, bytes / 1e6,
                    jobs_arg.empty() ? std::to_string(jobs).c_str() : jobs_arg.c_str(), best.seconds,
                    best.max_rss_kib / 1024.0, best.status);
      }
    }
  }
#ifdef VANTRELL_BENCH_LIVE
  // ---- the live mode: the emulator serves the list (encoding it per request, as an API server
  // does); the check against fetching the same list with curl.
  {
    // Each of the emulator's server threads encodes a whole list in an arena of its own, which
    // glibc keeps after the answer: without a cap and a trim after every run this process grew
    // by about 2 GB per run at 100,000 functions (18 GB and the OOM killer on this machine).
    mallopt(M_ARENA_MAX, 2);
    vantrell::emulator::EmulatorOptions options;
    options.install_korvane_crds = true;
    vantrell::emulator::Emulator emu(options);
    if (!emu.Start()) return 1;
    const std::string state_error = emu.LoadState(vantrell::emulator::Json::parse(json));
    if (!state_error.empty()) {
      std::fprintf(stderr, "loading the state: %s\n", state_error.c_str());
      return 1;
    }
    emu.WriteKubeconfig(dir + "/kubeconfig");
    const std::vector<std::string> check = {binary, "-q", "--kubeconfig", dir + "/kubeconfig"};
    std::vector<std::string> check1 = check;
    check1.insert(check1.begin() + 1, {"-j", "1"});
    const std::vector<std::string> fetch = {"curl",
                                            "-sS",
                                            "-o",
                                            "/dev/null",
                                            "--cacert",
                                            emu.ca_file(),
                                            "-H",
                                            "Authorization: Bearer " + emu.default_token(),
                                            emu.url() + "/apis/korvane.io/v1/functions"};
    std::printf("\nlive, %zu functions in the emulator %10s %14s %7s\n", count, "seconds", "peak RSS MiB", "status");
    for (const auto& [what, command] :
         {std::pair{"curl of the function list", fetch}, std::pair{"vantrell-preflight -q -j 1", check1},
          std::pair{"vantrell-preflight -q", check}}) {
      const BinaryRun best = BestRun(runs, command, dir + "/figures");
      std::printf("%-36s %10.3f %14.1f %7d\n", what, best.seconds, best.max_rss_kib / 1024.0, best.status);
    }
  }
#endif
  std::filesystem::remove_all(dir);
  return 0;
}
