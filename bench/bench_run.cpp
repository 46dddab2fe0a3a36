// The whole task against a loopback HTTPS server that answers its requests from memory, at
// several cluster sizes, beside a bare curl of the same function list (when curl is on PATH):
// wall time, CPU time (all threads) and peak RSS of each, their ratios, and how much the task's
// peak RSS grows per function; with curl's rate, the server's own (what a client that only
// reads gets), so that the ratio shows whether the server or the task sets the pace. Then the
// function list with and without gzip, on loopback and through a throttling proxy at 1 Gbit/s
// and 100 Mbit/s, beside curl --compressed, to decide whether asking for compression pays.
//
// Usage: bench_run VANTRELL_BINARY [--before=OTHER_BINARY] [--peer=COMMAND]... [--rounds=N] [--no-compression]
//                  [--applied] [COUNT...]
//   (default counts: 1000 10000 100000 300000; 3 rounds). With --before, each size also runs the
//   other binary (say, one built from an earlier commit) in the same rounds, for a paired
//   comparison. Each --peer is another program doing the task's work (bench/peers/), run with the
//   task's arguments in the same rounds. --no-compression leaves out the compression table.
//   --applied gives every function kubectl's last-applied-configuration annotation.
//
// The server answers the task's requests the way a cluster with the platform installed and
// nothing in "default" does: the functions CRD, the list of all functions (functions in 1,000
// namespaces, about 1 KB of JSON each, every reference local), the two binding deletes, and
// empty lists of packages and functions in "default"; the task ends with status 0. A
// compressed list is made as an API server makes it: gzip at level 1, on the fly, in pieces.
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/function_list_gen.h"
#include "support/base64.h"
#include "support/json/encode.h"
#include "tests/emulator/certs.h"

namespace {

using Clock = std::chrono::steady_clock;

// The list of all functions as a server writes a custom resource list (keys sorted), built one
// function at a time so that a list of 300,000 needs no records in memory.
// With `applied`, each function carries the annotation kubectl leaves on what it applied (the
// object's JSON, its quotes escaped), as many clusters' objects do.
std::string FunctionListText(size_t count, bool applied) {
  std::string text = R"({"apiVersion":"korvane.io/v1","items":[)";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text.push_back(',');
    vantrell::v1::Function fn = vantrell::bench::MakeFunction(i, "ns-" + std::to_string(i % 1000));
    if (applied) {
      (*fn.Metadata.Annotations)["kubectl.kubernetes.io/last-applied-configuration"] =
          R"({"apiVersion":"korvane.io/v1","kind":"Function","metadata":{"name":")" + fn.Metadata.Name +
          R"(","namespace":")" + fn.Metadata.Namespace + R"("},"spec":{"environment":{"name":"nodejs"}}})";
    }
    text += vantrell::support::EncodeJson(fn);
  }
  text += R"(],"kind":"FunctionList","metadata":{"resourceVersion":"9999999"}})";
  text.push_back('\n');
  return text;
}

constexpr const char* kCrd =
    R"({"kind":"CustomResourceDefinition","apiVersion":"apiextensions.k8s.io/v1beta1","metadata":{"name":"functions.korvane.io"},"spec":{"group":"korvane.io","names":{"plural":"functions","kind":"Function"},"scope":"Namespaced"}})";
constexpr const char* kDeleted = R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Success"})";
constexpr const char* kEmptyPackages =
    R"({"apiVersion":"korvane.io/v1","items":[],"kind":"PackageList","metadata":{"resourceVersion":"1"}})";
constexpr const char* kEmptyFunctions =
    R"({"apiVersion":"korvane.io/v1","items":[],"kind":"FunctionList","metadata":{"resourceVersion":"1"}})";

// The task's server. The function list goes out in 1 MiB writes, gzip-compressed on the fly
// (level 1, one flush per piece) when `compress` is set and the client accepts gzip.
class TaskServer {
 public:
  TaskServer() : ca_("vantrell-bench-run-ca") {}
  ~TaskServer() { Stop(); }

  void SetList(const std::string* list) { list_ = list; }
  void SetCompress(bool on) { compress_ = on; }

  bool Start() {
    std::signal(SIGPIPE, SIG_IGN);
    const vantrell::emulator::IssuedCert cert = ca_.IssueServer();
    server_ = std::make_unique<httplib::SSLServer>([&cert](SSL_CTX& ctx) {
      BIO* cb = BIO_new_mem_buf(cert.cert_pem.data(), static_cast<int>(cert.cert_pem.size()));
      BIO* kb = BIO_new_mem_buf(cert.key_pem.data(), static_cast<int>(cert.key_pem.size()));
      X509* x = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
      EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
      const bool ok = x && key && SSL_CTX_use_certificate(&ctx, x) == 1 && SSL_CTX_use_PrivateKey(&ctx, key) == 1;
      X509_free(x);
      EVP_PKEY_free(key);
      BIO_free(cb);
      BIO_free(kb);
      return ok;
    });
    if (!server_->is_valid()) return false;
    server_->set_tcp_nodelay(true);
    server_->set_keep_alive_max_count(1000000);
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { Answer(req, res); });
    server_->Delete(".*", [](const httplib::Request& req, httplib::Response& res) {
      const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
      res.set_content(kDeleted, "application/json");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }

  void Stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }
  const std::string& ca_pem() const { return ca_.cert_pem(); }

 private:
  void Answer(const httplib::Request& req, httplib::Response& res) {
    const bool gzip = compress_ && req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
    // httplib compresses nothing on its own: what goes out is decided here.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    if (req.path == "/apis/korvane.io/v1/functions") {
      if (!gzip) {
        res.set_content_provider(list_->size(), "application/json",
                                 [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                   return sink.write(list_->data() + offset, std::min<size_t>(length, size_t{1} << 20));
                                 });
        return;
      }
      res.set_header("Content-Encoding", "gzip");
      auto zs = std::make_shared<z_stream>();
      *zs = z_stream{};
      deflateInit2(zs.get(), 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      auto offset = std::make_shared<size_t>(0);
      res.set_chunked_content_provider(
          "application/json",
          [this, zs, offset](size_t, httplib::DataSink& sink) {
            const size_t piece = std::min<size_t>(list_->size() - *offset, size_t{1} << 20);
            std::string out(deflateBound(zs.get(), piece) + 64, '\0');
            zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(list_->data() + *offset));
            zs->avail_in = static_cast<uInt>(piece);
            zs->next_out = reinterpret_cast<Bytef*>(out.data());
            zs->avail_out = static_cast<uInt>(out.size());
            *offset += piece;
            const bool last = *offset >= list_->size();
            deflate(zs.get(), last ? Z_FINISH : Z_SYNC_FLUSH);
            out.resize(out.size() - zs->avail_out);
            if (!sink.write(out.data(), out.size())) return false;
            if (last) sink.done();
            return true;
          },
          [zs](bool) { deflateEnd(zs.get()); });
      return;
    }
    if (req.path == "/apis/apiextensions.k8s.io/v1beta1/customresourcedefinitions/functions.korvane.io") {
      res.set_content(kCrd, "application/json");
    } else if (req.path == "/apis/korvane.io/v1/namespaces/default/packages") {
      res.set_content(kEmptyPackages, "application/json");
    } else if (req.path == "/apis/korvane.io/v1/namespaces/default/functions") {
      res.set_content(kEmptyFunctions, "application/json");
    } else {
      res.status = 404;
      res.set_content("404 page not found\n", "text/plain; charset=utf-8");
    }
  }

  vantrell::emulator::CertificateAuthority ca_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  const std::string* list_ = nullptr;
  std::atomic<bool> compress_{false};
};

// A TCP relay on 127.0.0.1 that passes the server's bytes to the client at `bytes_per_second`
// (the client's at full speed): a network link of that bandwidth between them.
class ThrottlingProxy {
 public:
  ThrottlingProxy(int target_port, double bytes_per_second) : target_(target_port), rate_(bytes_per_second) {}
  ~ThrottlingProxy() {
    stop_ = true;
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    for (auto& t : relays_) t.join();
    if (listener_ >= 0) ::close(listener_);
  }

  bool Start() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
      return false;
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        relays_.emplace_back([this, client] { Relay(client); });
      }
    });
    return true;
  }
  int port() const { return port_; }

 private:
  void Relay(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(target_));
    if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(client);
      ::close(server);
      return;
    }
    int yes = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::vector<char> buf(64 * 1024);
    const auto start = Clock::now();
    double sent = 0;  // server-to-client bytes so far, paced against the link's rate
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (!stop_) {
      if (::poll(fds, 2, 200) < 0) break;
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::read(client, buf.data(), buf.size());
        if (n <= 0 || ::write(server, buf.data(), static_cast<size_t>(n)) != n) break;
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        // 16 KiB at a time, each sent once the link would have carried the bytes before it.
        const ssize_t n = ::read(server, buf.data(), 16 * 1024);
        if (n <= 0) break;
        sent += static_cast<double>(n);
        const auto due = start +
                         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sent / rate_));
        std::this_thread::sleep_until(due);
        if (::write(client, buf.data(), static_cast<size_t>(n)) != n) break;
      }
    }
    ::close(client);
    ::close(server);
  }

  int target_;
  double rate_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> relays_;
};

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system, all threads
  long peak_rss_kib = 0;
  int status = -1;
};

// Runs `argv` with KUBECONFIG set, its output thrown away; wall time, CPU time and peak RSS. The peak
// is measured by /usr/bin/time around the command: a child forked straight from this process
// would count this process's own memory (the lists it serves) in its peak.
Run Measure(const std::vector<std::string>& argv, const std::string& kubeconfig, const std::string& rss_file) {
  std::fflush(nullptr);  // the child's streams start empty
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("KUBECONFIG", kubeconfig.c_str(), 1);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<std::string> full = {"/usr/bin/time", "-f", "%M", "-o", rss_file};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (const auto& a : full) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(rss_file);
  in >> r.peak_rss_kib;
  // The CPU time from the kernel's account of /usr/bin/time and the command it waited for (in
  // microseconds; /usr/bin/time prints hundredths).
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  r.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return r;
}

// The fastest of `times` runs (the machine is shared: the minimum is the least disturbed).
Run Best(const std::vector<std::string>& argv, const std::string& kubeconfig, int times) {
  Run best;
  for (int i = 0; i < times; ++i) {
    Run r = Measure(argv, kubeconfig, kubeconfig + ".rss");
    if (i == 0 || r.seconds < best.seconds) {
      best.seconds = r.seconds;
      best.cpu_seconds = r.cpu_seconds;
    }
    best.peak_rss_kib = std::max(best.peak_rss_kib, r.peak_rss_kib);
    best.status = r.status;
  }
  return best;
}

// The fastest of `runs` (the least disturbed), or the median run by wall time; the peak RSS
// is the largest of all.
Run Summary(std::vector<Run> runs, bool median) {
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  Run r = median ? runs[runs.size() / 2] : runs.front();
  for (const Run& x : runs) r.peak_rss_kib = std::max(r.peak_rss_kib, x.peak_rss_kib);
  return r;
}

std::string WriteKubeconfig(const std::string& dir, const std::string& ca_pem, int port, const std::string& name) {
  const std::string path = dir + "/" + name;
  std::ofstream f(path);
  f << "apiVersion: v1\nkind: Config\nclusters:\n- name: bench\n  cluster:\n    server: https://127.0.0.1:" << port
    << "\n    certificate-authority-data: " << vantrell::support::Base64Encode(ca_pem)
    << "\nusers:\n- name: bench\n  user:\n    token: bench-token\ncontexts:\n- name: bench\n  context:\n"
       "    cluster: bench\n    user: bench\ncurrent-context: bench\n";
  return path;
}

bool HaveCurl() { return std::system("command -v curl >/dev/null 2>&1") == 0; }

// The server's own rate: the function list fetched over one TLS connection by the least a
// client can do (read into a large buffer and drop), in bytes per second of the whole answer;
// 0 when the fetch fails. curl also writes what it reads and parses the answer as it goes, so
// where it is slower than this, the server is not what sets curl's pace.
double ServerRate(int port) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return 0;
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);  // our own server on loopback
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  double rate = 0;
  SSL* ssl = nullptr;
  const auto start = Clock::now();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && (ssl = SSL_new(ctx)) != nullptr &&
      SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1) {
    const std::string request =
        "GET /apis/korvane.io/v1/functions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer bench-token\r\n"
        "Connection: close\r\n\r\n";
    if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) == static_cast<int>(request.size())) {
      std::vector<char> buf(1 << 20);
      size_t bytes = 0;
      for (int n; (n = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()))) > 0;) bytes += static_cast<size_t>(n);
      rate = static_cast<double>(bytes) / std::chrono::duration<double>(Clock::now() - start).count();
    }
  }
  if (ssl) SSL_free(ssl);
  ::close(fd);
  SSL_CTX_free(ctx);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s VANTRELL_BINARY [--before=OTHER_BINARY] [--peer=COMMAND]... [--rounds=N] [--no-compression] "
                 "[--applied] [COUNT...]\n",
                 argv[0]);
    return 2;
  }
  const std::string vantrell = argv[1];
  std::string before;
  std::vector<std::string> peers;
  bool compression = true;
  bool applied = false;
  int rounds = 3;
  std::vector<size_t> counts;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--before=", 0) == 0) before = arg.substr(9);
    else if (arg.rfind("--peer=", 0) == 0) peers.push_back(arg.substr(7));
    else if (arg == "--no-compression") compression = false;
    else if (arg == "--applied") applied = true;
    else if (arg.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::atoi(arg.c_str() + 9));
    else counts.push_back(std::strtoull(argv[i], nullptr, 10));
  }
  if (counts.empty()) counts = {1000, 10000, 100000, 300000};

  char tmpl[] = "/tmp/vantrell-bench-run-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  TaskServer server;
  if (!server.Start()) {
    std::fprintf(stderr, "cannot start the server\n");
    return 1;
  }
  const std::string ca_file = dir + "/ca.crt";
  std::ofstream(ca_file) << server.ca_pem();
  const std::string kubeconfig = WriteKubeconfig(dir, server.ca_pem(), server.port(), "kubeconfig");
  if (access("/usr/bin/time", X_OK) != 0) {
    std::fprintf(stderr, "needs /usr/bin/time (Debian package 'time')\n");
    return 1;
  }
  const bool curl = HaveCurl();
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/apis/korvane.io/v1/functions";
  auto curl_argv = [&](const std::string& u, bool compressed) {
    std::vector<std::string> a = {"curl", "-sS",       "--cacert", ca_file, "-H", "Authorization: Bearer bench-token",
                                  "-o",   "/dev/null", u};
    if (compressed) a.insert(a.begin() + 1, "--compressed");
    return a;
  };

  std::printf(
      "Whole task beside curl of the same list%s, loopback HTTPS, uncompressed; %d rounds, each running the "
      "commands one after the other; best (and median) of the rounds\n",
      applied ? " (every function with kubectl's annotation)" : "", rounds);
  std::printf(
      "(curl MB/s: the list over curl's time; server MB/s: the list fetched by a client that only reads and\n"
      " drops, the best of the rounds; where the server is the faster, it is not what sets curl's pace)\n");
  std::printf("%9s %9s %11s %9s %7s %13s %10s %7s %11s %9s %10s %11s\n", "functions", "list MB", "vantrell s", "curl s",
              "time x", "vantrell MiB", "curl MiB", "RSS x", "vantrell cpu", "curl cpu", "curl MB/s", "server MB/s");
  struct Point {
    size_t n;
    long rss_kib;
  };
  std::vector<Point> points;
  std::string list;
  const std::vector<std::string> task_args = {"--fn-pod-namespace=korvane-function",
                                              "--envbuilder-namespace=korvane-builder"};
  auto command = [&](const std::string& binary) {
    std::vector<std::string> a = {binary};
    a.insert(a.end(), task_args.begin(), task_args.end());
    return a;
  };
  for (size_t n : counts) {
    list = FunctionListText(n, applied);
    server.SetList(&list);
    server.SetCompress(false);
    // The commands take turns in each round, so that what disturbs the machine for a while
    // falls on all of them alike.
    std::vector<Run> task_runs, before_runs, curl_runs;
    std::vector<std::vector<Run>> peer_runs(peers.size());
    double server_rate = 0;
    for (int r = 0; r < rounds; ++r) {
      server_rate = std::max(server_rate, ServerRate(server.port()));
      task_runs.push_back(Measure(command(vantrell), kubeconfig, kubeconfig + ".rss"));
      if (task_runs.back().status != 0) {
        std::fprintf(stderr, "vantrell ended with status %d at %zu functions\n", task_runs.back().status, n);
        return 1;
      }
      if (!before.empty()) before_runs.push_back(Measure(command(before), kubeconfig, kubeconfig + ".rss"));
      for (size_t p = 0; p < peers.size(); ++p)
        peer_runs[p].push_back(Measure(command(peers[p]), kubeconfig, kubeconfig + ".rss"));
      if (curl) curl_runs.push_back(Measure(curl_argv(url, false), kubeconfig, kubeconfig + ".rss"));
    }
    const Run task = Summary(task_runs, false), task_median = Summary(task_runs, true);
    const Run peer = curl ? Summary(curl_runs, false) : Run{}, peer_median = curl ? Summary(curl_runs, true) : Run{};
    std::printf("%9zu %9.1f %11.3f %9.3f %7.2f %13.1f %10.1f %7.2f %11.3f %9.3f %10.0f %11.0f\n", n, list.size() / 1e6,
                task.seconds, peer.seconds, curl ? task.seconds / peer.seconds : 0.0, task.peak_rss_kib / 1024.0,
                peer.peak_rss_kib / 1024.0,
                curl ? static_cast<double>(task.peak_rss_kib) / static_cast<double>(peer.peak_rss_kib) : 0.0,
                task.cpu_seconds, peer.cpu_seconds, curl ? list.size() / 1e6 / peer.seconds : 0.0, server_rate / 1e6);
    std::printf("%9s %9s %11.3f %9.3f %7.2f %13s %10s %7s %11.3f %9.3f   (medians)\n", "", "", task_median.seconds,
                peer_median.seconds, curl ? task_median.seconds / peer_median.seconds : 0.0, "", "", "",
                task_median.cpu_seconds, peer_median.cpu_seconds);
    if (!before.empty()) {
      const Run old = Summary(before_runs, false), old_median = Summary(before_runs, true);
      std::printf("%9s %9s %11.3f %9s %7.2f %13.1f %10s %7s %11.3f   (--before; %.2f x the time above)\n", "", "",
                  old.seconds, "", curl ? old.seconds / peer.seconds : 0.0, old.peak_rss_kib / 1024.0, "", "",
                  old.cpu_seconds, old.seconds / task.seconds);
      std::printf("%9s %9s %11.3f %9s %7.2f %13s %10s %7s %11.3f   (--before, medians; %.2f x)\n", "", "",
                  old_median.seconds, "", curl ? old_median.seconds / peer_median.seconds : 0.0, "", "", "",
                  old_median.cpu_seconds, old_median.seconds / task_median.seconds);
    }
    for (size_t p = 0; p < peers.size(); ++p) {
      const Run best = Summary(peer_runs[p], false), median = Summary(peer_runs[p], true);
      // A peer that failed did not do the task's work: its time says nothing.
      const bool failed = std::any_of(peer_runs[p].begin(), peer_runs[p].end(),
                                      [](const Run& x) { return x.status != 0; });
      std::printf("%9s %9s %11.3f %9s %7.2f %13.1f %10s %7s %11.3f   (%s; %.2f x vantrell's time%s)\n", "", "",
                  best.seconds, "", curl ? best.seconds / peer.seconds : 0.0, best.peak_rss_kib / 1024.0, "", "",
                  best.cpu_seconds, peers[p].c_str(), best.seconds / task.seconds,
                  failed ? "; FAILED in some round" : "");
      std::printf("%9s %9s %11.3f %9s %7.2f %13s %10s %7s %11.3f   (%s, medians; %.2f x)\n", "", "", median.seconds, "",
                  curl ? median.seconds / peer_median.seconds : 0.0, "", "", "", median.cpu_seconds, peers[p].c_str(),
                  median.seconds / task_median.seconds);
    }
    std::fflush(stdout);
    points.push_back({n, task.peak_rss_kib});
  }
  if (points.size() >= 2) {
    std::printf("Peak RSS growth per function:");
    for (size_t i = 1; i < points.size(); ++i) {
      const double bytes = (points[i].rss_kib - points[i - 1].rss_kib) * 1024.0 /
                           static_cast<double>(points[i].n - points[i - 1].n);
      std::printf("  %zu->%zu: %.1f B", points[i - 1].n, points[i].n, bytes);
    }
    std::printf("\n");
  }

  // Compression: the same list served plain and gzip-compressed, on loopback and through links
  // of 1 Gbit/s and 100 Mbit/s (the 100 Mbit/s link with a tenth of the functions).
  struct Link {
    const char* name;
    double bytes_per_second;  // 0: loopback, no proxy
    size_t functions;
  };
  const size_t big = std::min<size_t>(100000, counts.back());
  const std::vector<Link> links = !compression ? std::vector<Link>{}
                                               : std::vector<Link>{{"loopback", 0, big},
                                                                   {"1 Gbit/s", 125e6, big},
                                                                   {"100 Mbit/s", 12.5e6, big / 10}};
  if (compression)
    std::printf("\nCompression (best of 3 whole-task runs; gzip level 1 made on the fly by the server)\n");
  if (compression)
    std::printf("%11s %9s %9s %10s %9s %12s %7s %14s %10s\n", "link", "functions", "plain MB", "plain s", "gzip MB",
                "gzip s", "gain x", "curl --compr s", "gzip/curl");
  for (const Link& link : links) {
    list = FunctionListText(link.functions, applied);
    server.SetList(&list);
    std::unique_ptr<ThrottlingProxy> proxy;
    std::string config = kubeconfig;
    if (link.bytes_per_second > 0) {
      proxy = std::make_unique<ThrottlingProxy>(server.port(), link.bytes_per_second);
      if (!proxy->Start()) return 1;
      config = WriteKubeconfig(dir, server.ca_pem(), proxy->port(), "kubeconfig-proxy");
    }
    const std::vector<std::string> task = {vantrell, "--fn-pod-namespace=korvane-function",
                                           "--envbuilder-namespace=korvane-builder"};
    server.SetCompress(false);
    const Run plain = Best(task, config, 3);
    server.SetCompress(true);
    const Run packed = Best(task, config, 3);
    // curl --compressed of the same list over the same link, for the compressed answer's pace.
    const int port = proxy ? proxy->port() : server.port();
    const Run packed_curl =
        curl ? Best(curl_argv("https://127.0.0.1:" + std::to_string(port) + "/apis/korvane.io/v1/functions", true),
                    config, 3)
             : Run{};
    // The compressed size, for the table.
    std::string gz(compressBound(static_cast<uLong>(list.size())), '\0');
    z_stream zs{};
    deflateInit2(&zs, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = reinterpret_cast<Bytef*>(list.data());
    zs.avail_in = static_cast<uInt>(list.size());
    zs.next_out = reinterpret_cast<Bytef*>(gz.data());
    zs.avail_out = static_cast<uInt>(gz.size());
    deflate(&zs, Z_FINISH);
    const double gz_mb = zs.total_out / 1e6;
    deflateEnd(&zs);
    if (plain.status != 0 || packed.status != 0) {
      std::fprintf(stderr, "vantrell failed on the %s link (%d, %d)\n", link.name, plain.status, packed.status);
      return 1;
    }
    std::printf("%11s %9zu %9.1f %10.3f %9.1f %12.3f %7.2f %14.3f %10.2f\n", link.name, link.functions,
                list.size() / 1e6, plain.seconds, gz_mb, packed.seconds, plain.seconds / packed.seconds,
                packed_curl.seconds, curl ? packed.seconds / packed_curl.seconds : 0.0);
    std::fflush(stdout);
  }
  server.Stop();
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
