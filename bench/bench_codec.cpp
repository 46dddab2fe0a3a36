// The JSON codec on a FunctionList of 100,000 functions of about 1 KB each (decoding and
// encoding), and, for scale, fetching the same bytes over HTTPS on 127.0.0.1 through the
// program's REST client and listing them through the typed client (fetch and decode). Prints
// MB/s per benchmark and, at the end, what share of a fetch the decode takes.
//
// The loopback server answers from memory; a real API server reads a list this size from
// etcd and encodes it first, so a real fetch is far slower and the share smaller still.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/function_list_gen.h"
#include "common/references.h"
#include "crd/function.h"
#include "support/json/decode.h"
#include "support/json/encode.h"
#include "support/json/keep.h"
#include "support/json/list_splitter.h"
#include "support/json/ordered_items.h"
#ifdef VANTRELL_BENCH_FETCH
#include "bench/static_https_server.h"
#include "crd/client.h"
#include "tests/emulator/emulator.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFunctions = 100000;

const std::string& ListText() {
  static const std::string text = vantrell::bench::MakeFunctionListJson(kFunctions);
  return text;
}

// The same functions, each with the annotation kubectl leaves on what it applied (the object's
// JSON, its quotes escaped), as a cluster's objects often have.
const std::string& AppliedListText() {
  static const std::string text = [] {
    vantrell::v1::FunctionList list = vantrell::bench::MakeFunctionList(kFunctions);
    for (vantrell::v1::Function& fn : *list.Items) {
      (*fn.Metadata.Annotations)["kubectl.kubernetes.io/last-applied-configuration"] =
          R"({"apiVersion":"korvane.io/v1","kind":"Function","metadata":{"name":")" + fn.Metadata.Name +
          R"(","namespace":")" + fn.Metadata.Namespace + R"("},"spec":{"environment":{"name":"nodejs"}}})";
    }
    std::string json = vantrell::support::EncodeJson(list);
    json.push_back('\n');
    return json;
  }();
  return text;
}

// What each benchmark measured per iteration, for the summary: seconds, the bytes it read or
// wrote, and the CPU seconds of all threads where it measures them (else below zero).
struct Measured {
  double seconds = 0;
  double bytes = 0;
  double cpu = -1;
};
std::map<std::string, Measured>& PerIteration() {
  static std::map<std::string, Measured> measured;
  return measured;
}

// Frees `value` with the clock stopped: freeing a list is not decoding it.
template <class T>
void FreeUntimed(benchmark::State& state, T& value) {
  state.PauseTiming();
  {
    T dead(std::move(value));
    benchmark::DoNotOptimize(dead);
  }
  state.ResumeTiming();
}

void Finish(benchmark::State& state, const char* name, double seconds, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) * static_cast<double>(state.iterations()) /
                                                  1e6,
                                              benchmark::Counter::kIsRate);
  if (state.iterations() > 0) {
    Measured& m = PerIteration()[name];
    m.seconds = seconds / static_cast<double>(state.iterations());
    m.bytes = static_cast<double>(bytes);
  }
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// `List` into records: as a library user gets it (a list this large has its items read on
// several threads), and on the calling thread alone. "cpu_ms" is the CPU time of all threads.
void DecodeFunctionList(benchmark::State& state, const char* name, vantrell::support::ListReadThreads setting) {
  const auto saved = vantrell::support::GetListReadThreads();
  vantrell::support::SetListReadThreads(setting);
  const std::string& text = ListText();
  double seconds = 0, cpu = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double cpu_start = ProcessCpuSeconds();
    auto list = vantrell::support::DecodeJson<vantrell::v1::FunctionList>(text);
    cpu += ProcessCpuSeconds() - cpu_start;
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!list || list->Items->size() != kFunctions) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(list);
    FreeUntimed(state, list);
  }
  vantrell::support::SetListReadThreads(saved);
  state.counters["bytes_per_function"] = static_cast<double>(text.size()) / kFunctions;
  if (state.iterations() > 0) {
    state.counters["cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
    PerIteration()[name].cpu = cpu / static_cast<double>(state.iterations());
  }
  Finish(state, name, seconds, text.size());
}

void BM_DecodeFunctionList(benchmark::State& state) { DecodeFunctionList(state, "decode", {}); }
BENCHMARK(BM_DecodeFunctionList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeFunctionListOneThread(benchmark::State& state) {
  DecodeFunctionList(state, "decode 1 thread", {.threads = 1});
}
BENCHMARK(BM_DecodeFunctionListOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// `text` in blocks of 256 KiB, each with the parser's room after it, as ReceiveOverlapped hands
// an answer over.
std::vector<std::string> Blocks(const std::string& text) {
  constexpr size_t kBlock = 256 * 1024;
  std::vector<std::string> blocks;
  for (size_t i = 0; i < text.size(); i += kBlock) {
    blocks.emplace_back(text.substr(i, kBlock));
    blocks.back().reserve(blocks.back().size() + vantrell::support::kJsonPadding);
  }
  return blocks;
}

// The streamed forms of the same decode, as an answer is read as it arrives: the text in blocks
// of 256 KiB with the parser's room after each (what ReceiveOverlapped hands over) through the
// splitter. "stream check" is the task's: each item read keeping what the reference check needs
// (ListEachKept) and checked for references outside its namespace; "stream records" reads each
// item into a whole record (ListEach).
template <bool kKept>
void StreamFunctionList(benchmark::State& state, const char* name, const std::string& text = ListText()) {
  const std::vector<std::string> blocks = Blocks(text);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    vantrell::support::JsonListSplitter splitter;
    vantrell::v1::Function item;
    size_t items = 0, foreign = 0;
    bool ok = true;
    const vantrell::support::JsonListSplitter::ElementSink on_item = [&](std::string_view e, size_t index) {
      const vantrell::support::JsonPlace place{"items", index, 2};
      if constexpr (kKept) {
        ok = static_cast<bool>(vantrell::support::KeepJsonElementInto(e, item, place, true));
      } else {
        item = vantrell::v1::Function{};
        ok = static_cast<bool>(vantrell::support::DecodeJsonElementInto(e, item, place, true));
      }
      if (!ok) return false;
      ++items;
      vantrell::common::ForEachForeignReference(item, item.Metadata.Namespace, [&](const auto&) { ++foreign; });
      return true;
    };
    for (size_t i = 0; i < blocks.size() && ok; ++i) ok = splitter.Feed(blocks[i], on_item, true);
    splitter.Finish();
    ok = ok && static_cast<bool>(vantrell::support::DecodeJson<vantrell::v1::FunctionList>(splitter.Rest()));
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok || items != kFunctions || foreign != 0) state.SkipWithError("streamed check failed");
  }
  Finish(state, name, seconds, text.size());
}

void BM_StreamCheckFunctionList(benchmark::State& state) { StreamFunctionList<true>(state, "stream check"); }
BENCHMARK(BM_StreamCheckFunctionList)->Unit(benchmark::kMillisecond)->UseRealTime();

// "stream check applied": the same on the list whose functions carry kubectl's annotation.
void BM_StreamCheckAppliedFunctionList(benchmark::State& state) {
  StreamFunctionList<true>(state, "stream check applied", AppliedListText());
}
BENCHMARK(BM_StreamCheckAppliedFunctionList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamRecordsFunctionList(benchmark::State& state) { StreamFunctionList<false>(state, "stream records"); }
BENCHMARK(BM_StreamRecordsFunctionList)->Unit(benchmark::kMillisecond)->UseRealTime();

// "stream check reader": the task's check on one thread as ListEachKept makes it, the items
// read a group at a time by the ordered reader. "stream check threaded": the same with the items
// read on support::StreamedItemThreads() threads from the first and checked here in the list's
// order; its "cpu_ms" is the CPU time of all threads.
void StreamCheckOnReader(benchmark::State& state, const char* name, const std::string& text, unsigned threads) {
  const std::vector<std::string> blocks = Blocks(text);
  double seconds = 0, cpu = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double cpu_start = ProcessCpuSeconds();
    vantrell::support::JsonListSplitter splitter;
    size_t items = 0, foreign = 0;
    vantrell::support::OrderedItemReader<vantrell::v1::Function> reader(
        threads,
        [](std::string_view e, size_t index, vantrell::v1::Function& item) {
          const vantrell::support::JsonPlace place{"items", index, 2};
          return vantrell::support::KeepJsonElementInto(e, item, place, true);
        },
        [&](vantrell::v1::Function& item) {
          ++items;
          vantrell::common::ForEachForeignReference(item, item.Metadata.Namespace, [&](const auto&) { ++foreign; });
        },
        [](std::string_view group, const std::pair<size_t, size_t>* spans, size_t count, vantrell::v1::Function* out) {
          return vantrell::support::KeepJsonElementsInto(group, spans, count, out);
        });
    const vantrell::support::JsonListSplitter::ElementSink on_item = [&](std::string_view e, size_t index) {
      return reader.Add(e, index);
    };
    bool ok = true;
    for (size_t i = 0; i < blocks.size() && ok; ++i) ok = splitter.Feed(blocks[i], on_item, true);
    ok = reader.Finish() && ok;
    splitter.Finish();
    ok = ok && static_cast<bool>(vantrell::support::DecodeJson<vantrell::v1::FunctionList>(splitter.Rest()));
    cpu += ProcessCpuSeconds() - cpu_start;
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok || items != kFunctions || foreign != 0) state.SkipWithError("streamed check failed");
  }
  if (threads > 1 && state.iterations() > 0) {
    state.counters["cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
    PerIteration()[name].cpu = cpu / static_cast<double>(state.iterations());
    state.counters["threads"] = threads;
  }
  Finish(state, name, seconds, text.size());
}

void BM_StreamCheckReaderFunctionList(benchmark::State& state) {
  StreamCheckOnReader(state, "stream check reader", ListText(), 1);
}
BENCHMARK(BM_StreamCheckReaderFunctionList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamCheckReaderAppliedFunctionList(benchmark::State& state) {
  StreamCheckOnReader(state, "stream check reader applied", AppliedListText(), 1);
}
BENCHMARK(BM_StreamCheckReaderAppliedFunctionList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamCheckThreadedFunctionList(benchmark::State& state) {
  StreamCheckOnReader(state, "stream check threaded", ListText(), vantrell::support::StreamedItemThreads());
}
BENCHMARK(BM_StreamCheckThreadedFunctionList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeFunctionList(benchmark::State& state) {
  const auto list = vantrell::bench::MakeFunctionList(kFunctions);
  size_t bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::string text = vantrell::support::EncodeJson(list);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
    FreeUntimed(state, text);
  }
  Finish(state, "encode", seconds, bytes);
}
BENCHMARK(BM_EncodeFunctionList)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef VANTRELL_BENCH_FETCH

// The loopback server with the list's bytes and a REST client of korvane.io/v1 for it, made
// the way the program makes its own (GetCrdClient on a token configuration).
struct FetchSetup {
  vantrell::bench::StaticHttpsServer server{ListText()};
  std::shared_ptr<vantrell::k8s::RESTClient> rest;
  std::string error;

  FetchSetup() {
    if (!server.Start()) {
      error = "the loopback HTTPS server did not start";
      return;
    }
    vantrell::k8s::RestConfig cfg;
    cfg.Host = server.url();
    cfg.TLS.CAData = server.ca_pem();
    cfg.BearerToken = "bench-token";
    auto client = vantrell::crd::GetCrdClient(cfg);
    if (!client) {
      error = client.error().text();
      return;
    }
    rest = std::move(*client);
  }
};

FetchSetup& Fetch() {
  static FetchSetup setup;
  return setup;
}

void BM_FetchFunctionList(benchmark::State& state) {
  FetchSetup& setup = Fetch();
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto body = setup.rest->Get().Resource("functions").Do();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!body || body->size() != ListText().size()) {
      state.SkipWithError("fetch failed");
      break;
    }
    benchmark::DoNotOptimize(body);
    FreeUntimed(state, body);
  }
  Finish(state, "fetch", seconds, ListText().size());
}
BENCHMARK(BM_FetchFunctionList)->Unit(benchmark::kMillisecond)->UseRealTime();

// KorvaneClient::Functions("")->List({}): the request, the fetch and the decode, as the
// program lists functions.
void BM_FetchAndDecodeFunctionList(benchmark::State& state) {
  FetchSetup& setup = Fetch();
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  const vantrell::crd::KorvaneClient client{setup.rest};
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto list = client.Functions("")->List({});
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!list || !list->Items || list->Items->size() != kFunctions) {
      state.SkipWithError("list failed");
      break;
    }
    benchmark::DoNotOptimize(list);
    FreeUntimed(state, list);
  }
  Finish(state, "fetch+decode", seconds, ListText().size());
}
BENCHMARK(BM_FetchAndDecodeFunctionList)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same list answered by the local API server emulator, which keeps objects as parsed
// documents and encodes the list anew for each request, as an API server's custom-resource path
// does (without etcd). A closer peer for "what it takes to fetch those bytes" than a static server.
struct EmulatorFetchSetup {
  vantrell::emulator::Emulator emulator{{.install_korvane_crds = true}};
  std::shared_ptr<vantrell::k8s::RESTClient> rest;
  std::string error;

  EmulatorFetchSetup() {
    emulator.Start();
    error = emulator.LoadState(vantrell::emulator::Json::parse(ListText()));
    if (!error.empty()) return;
    vantrell::k8s::RestConfig cfg;
    cfg.Host = emulator.url();
    cfg.TLS.CAData = emulator.ca_pem();
    cfg.BearerToken = emulator.default_token();
    auto client = vantrell::crd::GetCrdClient(cfg);
    if (!client) {
      error = client.error().text();
      return;
    }
    rest = std::move(*client);
  }
};

void BM_FetchFunctionListFromEmulator(benchmark::State& state) {
  static EmulatorFetchSetup setup;
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  double seconds = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto body = setup.rest->Get().Resource("functions").Do();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!body || body->size() < ListText().size() / 2) {
      state.SkipWithError("fetch from the emulator failed");
      break;
    }
    bytes = body->size();
    benchmark::DoNotOptimize(body);
    FreeUntimed(state, body);
  }
  Finish(state, "emulator fetch", seconds, bytes);
}
BENCHMARK(BM_FetchFunctionListFromEmulator)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

#endif  // VANTRELL_BENCH_FETCH

void PrintSummary() {
  const auto& s = PerIteration();
  const double mb = static_cast<double>(ListText().size()) / 1e6;
  std::printf("\nFunctionList of %zu functions, %.1f MB of JSON (MB = 10^6 bytes)\n", kFunctions, mb);
  // Stage 1 (the structural scan) runs the library's kernel chosen at run time; the on-demand
  // walk is header code compiled into the decoders for the target they were built for.
  std::printf("  simdjson structural scan at run time: %s; on-demand walk compiled for: %s\n",
              std::string(simdjson::get_active_implementation()->name()).c_str(),
              SIMDJSON_STRINGIFY(SIMDJSON_BUILTIN_IMPLEMENTATION));
  for (const char* name : {"decode", "decode 1 thread", "stream check", "stream check applied", "stream check threaded",
                           "stream records", "encode", "fetch", "fetch+decode", "emulator fetch"}) {
    auto it = s.find(name);
    if (it == s.end()) continue;
    const Measured& m = it->second;
    std::printf("  %-20s %8.1f ms  %7.1f MB/s", name, m.seconds * 1e3, m.bytes / 1e6 / m.seconds);
    if (m.cpu >= 0) std::printf("  (CPU %.1f ms)", m.cpu * 1e3);
    std::printf("\n");
  }
  auto decode = s.find("decode");
  auto fetch = s.find("fetch");
  if (decode != s.end() && fetch != s.end())
    std::printf("  decode takes %.0f%% of a loopback fetch from a static server (a real API server is far slower)\n",
                100.0 * decode->second.seconds / fetch->second.seconds);
  auto emulated = s.find("emulator fetch");
  if (decode != s.end() && emulated != s.end())
    std::printf("  decode takes %.0f%% of a fetch from the emulator, which encodes the list per request\n",
                100.0 * decode->second.seconds / emulated->second.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
