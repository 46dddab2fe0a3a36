// The auth providers that read their tokens from the kubeconfig alone (azure, oidc, and gcp
// without a command to run: nothing here may start a program). Input: the first byte picks the
// provider, the rest is its config as "key=value" lines. Properties: none of the time
// conversions of expiry values overflow (the sanitizers see to that), a token is used only
// when the call succeeds, and no error text shows a token (one starting with "s3cr3t").
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "k8s/auth.h"
#include "k8s/config.h"
#include "support/text.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrell;
  if (size == 0) return 0;
  static const char* const kNames[] = {"azure", "oidc", "gcp"};
  k8s::AuthProviderConfig ap;
  ap.Name = kNames[data[0] % 3];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos) ap.Config[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  ap.Config.erase("cmd-path");  // gcp would run it
  k8s::RestConfig cfg;
  cfg.AuthProvider = ap;
  auto ok = k8s::ResolveCredentials(cfg);
  if (!ok) {
    FUZZ_CHECK(cfg.BearerToken.empty(), ok.error().text());
    for (const char* key : {"access-token", "id-token", "refresh-token"}) {
      auto it = ap.Config.find(key);
      // Only marked tokens count: a fuzzed token may well be a word of the fixed text.
      if (it == ap.Config.end() || it->second.rfind("s3cr3t", 0) != 0) continue;
      // The text may rightly quote another value (an expiry, say): a token's text counts as shown
      // only where it touches none of the places that quote another value, so that neither such
      // a value holding the token's text nor one whose end runs on into the fixed text after it
      // (`...s3cr3t` + `" in the`) counts. The places are found in the text as it stands, each
      // on its own: one value's quote may lie within another's (`"a"` in `"...\"a"`).
      const std::string shown = ok.error().text();
      std::vector<std::pair<size_t, size_t>> quoted_at;  // [begin, end) of each quote of another value
      // The azure provider names a bad config-mode as it was written, unquoted, after its key.
      for (const auto& [k, v] : ap.Config) {
        if (k == key || v.empty()) continue;
        for (const std::string& quoted :
             {support::GoQuote(v), k == "config-mode" ? "config-mode:" + v : std::string()}) {
          if (quoted.empty()) continue;
          for (size_t at = shown.find(quoted); at != std::string::npos; at = shown.find(quoted, at + 1))
            quoted_at.push_back({at, at + quoted.size()});
        }
      }
      for (size_t at = shown.find(it->second); at != std::string::npos; at = shown.find(it->second, at + 1)) {
        const size_t end = at + it->second.size();
        const bool in_a_quote = std::any_of(quoted_at.begin(), quoted_at.end(),
                                            [&](const auto& q) { return q.first < end && at < q.second; });
        FUZZ_CHECK(in_a_quote, shown);
      }
    }
  }
  return 0;
}
