// How the REST client sends one request: the waits and resends Kubernetes' own client makes
// beneath whatever its caller decides to do with the final answer.
#include <algorithm>
#include <chrono>
#include <thread>

#include "k8s/auth.h"
#include "k8s/rest.h"

namespace vantrell::k8s {

namespace {

// The server asks to be asked again later: too many requests, or a server error that names
// when (an API server starting up, an overloaded one).
bool AsksForRetry(const HttpResponse& resp) {
  return resp.has_retry_after && (resp.status == 429 || (resp.status >= 500 && resp.status < 600));
}

// Sleeps `wait`, in short steps so that a cancelled watch need not sit it out.
void Wait(std::chrono::milliseconds wait, const std::atomic<bool>* cancel) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (!(cancel && cancel->load())) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now,
                                                                              std::chrono::milliseconds(50)));
  }
}

}  // namespace

Expected<HttpResponse> RESTClient::Send(const std::function<Expected<HttpResponse>()>& perform,
                                        const std::atomic<bool>* cancel) {
  bool refreshed = false;
  int retries = 0;
  for (;;) {
    auto resp = perform();
    if (!resp) return resp;
    if (resp->status == 401 && !refreshed) {
      refreshed = true;
      // A plugin or file that cannot give new credentials leaves the 401 as the answer.
      if (auto changed = RefreshCredentials(cfg_); changed && *changed) {
        transport_->UpdateCredentials(cfg_);
        continue;
      }
      return resp;
    }
    if (!AsksForRetry(*resp) || retries >= cfg_.MaxRetries || (cancel && cancel->load())) return resp;
    ++retries;
    // Compared in whole seconds first: a Retry-After of any size must not overflow the sum.
    const long cap_seconds =
        static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(cfg_.MaxRetryWait).count());
    const std::chrono::milliseconds asked = resp->retry_after > cap_seconds ? cfg_.MaxRetryWait
                                                                            : std::chrono::seconds(resp->retry_after);
    Wait(std::min(asked, cfg_.MaxRetryWait), cancel);
  }
}

}  // namespace vantrell::k8s
