// Cached tokens of the auth providers against their expiry times, through the real binary and
// the emulator: a far-future expiry (beyond what a nanosecond clock holds) keeps the token in
// use, an expired one is refused, and a value that is no time at all is a clear error.
#include <gtest/gtest.h>

#include "support/base64.h"
#include "tests/emulator/emulator.h"
#include "tests/testutil/harness.h"

namespace vantrell::k8stest {
namespace {

using emulator::Emulator;

// An unsigned JWT whose claims are `claims` (base64url without padding, as JWTs are).
std::string Jwt(const std::string& claims) {
  // Standard base64 is turned into the URL-safe form: the padding is cut off, then "+" becomes "-"
  // and "/" becomes "_".
  std::string payload = support::Base64Encode(claims);
  while (!payload.empty() && payload.back() == '=') payload.pop_back();
  for (char& c : payload) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  // The first and last parts are fixed, so equal claims always give the same token. The case table
  // relies on this when it builds the expected bearer token a second time.
  return "eyJhbGciOiJub25lIn0." + payload + ".c2ln";
}

// The indentation has to fit under the user entry that KubeconfigWithUser writes. Values are put
// in single quotes, which keeps a number such as 1000 a string in YAML, so a value must not
// contain a single quote itself.
std::string Provider(const std::string& name, const std::vector<std::pair<std::string, std::string>>& config) {
  std::string y = "    auth-provider:\n      name: " + name + "\n      config:\n";
  for (const auto& [k, v] : config) y += "        " + k + ": '" + v + "'\n";
  return y;
}

// The claim is pasted into the JSON as it stands: 1e300 becomes a number, while a string has to
// bring its own quotes, as "tomorrow" does.
std::string Oidc(const std::string& exp_claim) {
  return Provider("oidc", {{"idp-issuer-url", "https://issuer.invalid"},
                           {"client-id", "cid"},
                           {"refresh-token", "rt-secret"},
                           {"id-token", Jwt("{\"sub\":\"s\",\"exp\":" + exp_claim + "}")}});
}

std::string Azure(const std::string& expires_on) {
  return Provider("azure", {{"client-id", "cid"},
                            {"tenant-id", "tid"},
                            {"apiserver-id", "aid"},
                            {"access-token", "azure-token-secret"},
                            {"expires-on", expires_on}});
}

std::string Gcp(const std::string& expiry) {
  return Provider("gcp", {{"access-token", "gcp-token-secret"}, {"expiry", expiry}});
}

struct ExpiryCase {
  std::string name;
  std::string user_yaml;
  // An empty token is also what sends a case down the refusal branch of the loop.
  std::string token;  // accepted: the bearer token the server must see; empty: refused
  std::string error;  // refused: a part of the error text
};

TEST(TokenExpiry, FarFutureIsValidAndNonTimesAreErrors) {
  auto emu = std::make_unique<Emulator>(emulator::EmulatorOptions{.install_korvane_crds = true});
  ASSERT_TRUE(emu->Start());
  // The expired OIDC cases expect this advice although a refresh-token is configured: the run
  // reports the stale token and does not renew it.
  const std::string stale = "run any kubectl command with this kubeconfig once";
  // A signed 64-bit count of nanoseconds since 1970 ends in the year 2262. The accepted times lie
  // beyond that: 10000000000 seconds is 1e19 ns against a limit of about 9.2e18, and 253402300799
  // is the last second of 9999. A one with 400 zeros exceeds even a double, yet still counts as
  // far in the future. The expired value 1000 is under 17 minutes after the start of 1970.
  const std::vector<ExpiryCase> cases = {
      {"OidcExp1e300", Oidc("1e300"), Jwt("{\"sub\":\"s\",\"exp\":1e300}"), ""},
      {"OidcExpYear9999", Oidc("253402300799"), Jwt("{\"sub\":\"s\",\"exp\":253402300799}"), ""},
      {"OidcExpiredInteger", Oidc("1000"), "", stale},
      {"OidcExpHugeNegative", Oidc("-1e300"), "", stale},
      {"OidcExpNotANumber", Oidc("\"tomorrow\""), "", "the exp claim of the ID Token is not a time"},
      {"AzureInt64Max", Azure("9223372036854775807"), "azure-token-secret", ""},
      {"AzureYear2286", Azure("10000000000"), "azure-token-secret", ""},
      {"AzureBeyondDouble", Azure("1" + std::string(400, '0')), "azure-token-secret", ""},
      {"AzureExpired", Azure("1000"), "", "the azure access-token in the kubeconfig is missing or has expired"},
      {"AzureNotATime", Azure("next week"), "", "the azure expires-on \"next week\" in the kubeconfig is not a time"},
      {"AzureHexIsNotATime", Azure("0x7fffffff"), "",
       "the azure expires-on \"0x7fffffff\" in the kubeconfig is not a time"},
      {"GcpYear2300", Gcp("2300-01-01T00:00:00Z"), "gcp-token-secret", ""},
      {"GcpYear9999WithOffset", Gcp("9999-12-31T23:59:59.5+01:00"), "gcp-token-secret", ""},
      {"GcpExpired", Gcp("2001-01-01T00:00:00Z"), "", "holds no unexpired access-token"},
      {"GcpNotATime", Gcp("soon"), "", "the expiry \"soon\" in the kubeconfig is not an RFC 3339 time"},
      {"GcpMonth13", Gcp("2300-13-01T00:00:00Z"), "",
       "the expiry \"2300-13-01T00:00:00Z\" in the kubeconfig is not an RFC 3339 time"},
      {"GcpFebruary30", Gcp("2300-02-30T00:00:00Z"), "", "is not an RFC 3339 time"},
  };
  for (const ExpiryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The emulator is shared by all cases, so the log is emptied to make the first request below
    // this run's own.
    emu->ClearRequests();
    if (!c.token.empty()) emu->AddToken(c.token, "provider-user");
    TempDir dir;
    WriteFile(dir.File("k"), KubeconfigWithUser(*emu, c.user_yaml));
    RunResult r = RunVantrell({{"KUBECONFIG", dir.File("k")}, {"HOME", dir.path()}});
    // Both output streams are searched on accepted and refused runs alike, so error texts may not
    // quote a token either.
    for (const char* secret : {"azure-token-secret", "gcp-token-secret", "rt-secret"}) {
      EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << "secret leaked: " << r.err;
    }
    if (!c.token.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      const auto reqs = emu->Requests();
      // Reading the first entry of an empty log would be undefined. Recording the failure and
      // continuing, where an ASSERT would end the test, lets the remaining cases run.
      if (reqs.empty()) {
        ADD_FAILURE() << "no request reached the server: " << r.err;
        continue;
      }
      EXPECT_EQ(reqs[0].authorization, "Bearer " + c.token);
      EXPECT_EQ(reqs[0].identity, "provider-user");
    } else {
      EXPECT_EQ(r.exit_code, 1);
      // A refused token stops the run before anything is sent, so the server never sees an expired
      // credential.
      EXPECT_TRUE(emu->Requests().empty());
      EXPECT_NE(r.err.find("Error creating a crd client : "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace vantrell::k8stest
