// The auth providers that read their tokens from the kubeconfig alone (azure, oidc, and gcp
// without a command to run: nothing here may start a program). Input: the first byte picks the
// provider, the rest is its config as "key=value" lines. Properties: none of the time
// conversions of expiry values overflow (the sanitizers see to that), a token is used only
// when the call succeeds, and no error text shows a token (one starting with "s3cr3t").
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
      // The text may rightly quote another value (an expiry, say): what it quotes is taken out
      // first, so that neither such a value holding the token's text nor one whose end runs on
      // into the fixed text after it (`...s3cr3t` + `" in the`) counts as showing the token.
      std::string shown = ok.error().text();
      // The azure provider names a bad config-mode as it was written, unquoted, after its key.
      for (const auto& [k, v] : ap.Config) {
        if (k == key || v.empty()) continue;
        for (const std::string& quoted :
             {support::GoQuote(v), k == "config-mode" ? "config-mode:" + v : std::string()}) {
          if (quoted.empty()) continue;
          for (size_t at = shown.find(quoted); at != std::string::npos; at = shown.find(quoted, at + 1))
            shown.replace(at, quoted.size(), "\x01");
        }
      }
      FUZZ_CHECK(shown.find(it->second) == std::string::npos, ok.error().text());
    }
  }
  return 0;
}
