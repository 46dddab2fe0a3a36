// The emulator's inner state, shared by the HTTP side (server.cpp) and the public facade
// (emulator.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/emulator/certs.h"
#include "tests/emulator/emulator.h"
#include "tests/emulator/rbac.h"
#include "tests/emulator/store.h"

#include <openssl/ssl.h>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace vantrell::emulator {

enum class HeldDecision { kWaiting, kGoOn, kDrop };

struct HeldEntry {
  HeldRequest request;
  HeldDecision decision = HeldDecision::kWaiting;
};

// Not part of the public API: the facade Emulator owns one.
struct EmulatorCore {
  explicit EmulatorCore(EmulatorOptions opts);
  ~EmulatorCore();

  bool Start();
  void Stop();
  void Handle(const httplib::Request& req, httplib::Response& res);

  // --- set once ---
  EmulatorOptions options;
  std::unique_ptr<CertificateAuthority> ca;
  IssuedCert server_cert;
  std::string temp_dir;  // CA file and other run-time files
  std::string default_token;

  // --- server ---
  std::unique_ptr<httplib::SSLServer> http;
  std::thread listener;
  std::atomic<int> port{0};
  std::atomic<bool> running{false};
  std::atomic<bool> listener_done{false};
  // Open TLS connections, so that Stop() can end idle keep-alive and half-open ones instead
  // of waiting out their timeouts. An SSL is removed when it is freed, before its socket is
  // closed, so a listed SSL's descriptor always belongs to it.
  std::mutex connection_mutex;
  std::set<SSL*> connections;
  size_t handshakes = 0;  // TLS connections begun since the start (under connection_mutex)
  void CloseConnections();

  // Stalls and held requests wait on this until their time passes, the test decides or the
  // emulator stops.
  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::map<uint64_t, HeldEntry> held;  // by sequence number, under stop_mutex
  // Holds the request until the test decides; true when it is to go on.
  bool HoldUntilDecided(HeldRequest request);
  void DecideHeld(uint64_t id, HeldDecision decision);

  // --- cluster ---
  Store store;
  std::atomic<bool> serve_v1beta1{true};

  // --- authentication ---
  mutable std::mutex auth_mutex;
  std::map<std::string, std::string> tokens;      // token -> user
  std::map<std::string, std::string> basic_users;  // user -> password
  std::unique_ptr<CertificateAuthority> foreign_ca;  // made on first use

  // --- authorization: null until EnforceRbac; replaced whole, never changed in place ---
  mutable std::mutex rbac_mutex;
  std::shared_ptr<const RbacPolicy> rbac;
  std::shared_ptr<const RbacPolicy> Rbac() const {
    std::lock_guard<std::mutex> lock(rbac_mutex);
    return rbac;
  }

  // --- faults and request log ---
  mutable std::mutex fault_mutex;
  std::deque<Fault> faults;
  mutable std::mutex log_mutex;
  std::deque<std::pair<uint64_t, RecordedRequest>> log;  // (sequence number, request)
  uint64_t next_sequence = 0;
};

}  // namespace vantrell::emulator
