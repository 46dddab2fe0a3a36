// The REST client's own resends against the emulator: answers that ask to be asked again later
// (429, or 5xx with Retry-After) are waited out a bounded number of times, and a 401 makes
// credentials from an exec plugin or a token file be fetched anew and the request sent once
// more. In-process through the REST client, and through the real binary.
#include <chrono>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "crd/client.h"
#include "k8s/auth.h"
#include "k8s/errors.h"
#include "k8s/rest.h"
#include "tests/emulator/emulator.h"
#include "tests/testutil/emulator_client.h"
#include "tests/testutil/harness.h"

namespace vantrell::k8stest {
namespace {

using emulator::Fault;
using namespace std::chrono_literals;

constexpr const char* kFunctions = "/apis/korvane.io/v1/namespaces/default/functions";

struct RetryCase {
  std::string name;
  Fault fault;
  size_t requests;     // how many reached the server
  bool succeeds;       // the last answer is the list
  std::string error;   // else its error text
};

Fault WithRetryAfter(Fault f, int seconds) {
  f.retry_after_seconds = seconds;
  return f;
}

TEST(Resend, AnswersThatAskForALaterTryAreWaitedOutAndCapped) {
  const std::string too_many = "Too many requests, please try again later.\n";
  const std::string too_many_text =
      "the server has received too many requests and has asked us to try again later (get functions.korvane.io)";
  const std::vector<RetryCase> cases = {
      {"TooManyRequestsTwice", WithRetryAfter(Fault::PlainText("GET", kFunctions, 429, too_many, 2), 1), 3, true, ""},
      {"UnavailableTwice",
       WithRetryAfter(Fault::StatusAnswer("GET", kFunctions, 503, "ServiceUnavailable", "starting", 2), 1), 3, true,
       ""},
      {"ServerErrorWithRetryAfter",
       WithRetryAfter(Fault::StatusAnswer("GET", kFunctions, 500, "ServerTimeout", "try again", 1), 2), 2, true, ""},
      {"HugeRetryAfterWaitsTheCap", WithRetryAfter(Fault::PlainText("GET", kFunctions, 429, too_many, 1), 999999999), 2,
       true, ""},
      // MaxRetries is 3 here: the fourth answer is the caller's, with the text a single one has.
      {"PastTheCount", WithRetryAfter(Fault::PlainText("GET", kFunctions, 429, too_many, 10), 1), 4, false,
       too_many_text},
      {"TooManyRequestsWithoutRetryAfter", Fault::PlainText("GET", kFunctions, 429, too_many, 1), 1, false,
       too_many_text},
      {"UnavailableWithoutRetryAfter", Fault::StatusAnswer("GET", kFunctions, 503, "ServiceUnavailable", "busy", 1), 1,
       false, "busy"},
      {"NotFoundWithRetryAfter", WithRetryAfter(Fault::StatusAnswer("GET", kFunctions, 404, "NotFound", "gone", 1), 1),
       1, false, "gone"},
  };
  testutil::EmulatorConnection conn;
  ASSERT_TRUE(testutil::ConnectToEmulator(conn, {.install_korvane_crds = true}));
  k8s::RestConfig cfg = conn.config;
  crd::configureClient(cfg);
  cfg.MaxRetries = 3;
  cfg.MaxRetryWait = 150ms;
  auto client = k8s::RESTClient::New(cfg);
  ASSERT_TRUE(client);
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.name);
    conn.emu->ClearRequests();
    conn.emu->AddFault(c.fault);
    const auto start = std::chrono::steady_clock::now();
    auto res = (*client)->Get().Namespace("default").Resource("functions").Do();
    const auto took = std::chrono::steady_clock::now() - start;
    const auto reqs = conn.emu->Requests();
    EXPECT_EQ(reqs.size(), c.requests);
    for (const auto& r : reqs) EXPECT_EQ(r.method + " " + r.path, std::string("GET ") + kFunctions);
    // Each resend came after a wait of the capped length at least.
    EXPECT_GE(took, (c.requests - 1) * 150ms);
    if (c.succeeds) {
      EXPECT_TRUE(res) << res.error().text();
    } else {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().text(), c.error);
    }
    conn.emu->ClearFaults();
  }
}

TEST(Resend, BodyIsSentAgainUnchanged) {
  testutil::EmulatorConnection conn;
  ASSERT_TRUE(testutil::ConnectToEmulator(conn, {.install_korvane_crds = true}));
  k8s::RestConfig cfg = conn.config;
  crd::configureClient(cfg);
  cfg.MaxRetryWait = 10ms;
  auto client = k8s::RESTClient::New(cfg);
  ASSERT_TRUE(client);
  conn.emu->AddFault(WithRetryAfter(Fault::PlainText("POST", kFunctions, 429, "slow down\n", 1), 1));
  const std::string body = R"({"apiVersion":"korvane.io/v1","kind":"Function","metadata":{"name":"f"}})";
  auto res = (*client)->Post().Namespace("default").Resource("functions").Body(body).Do();
  ASSERT_TRUE(res) << res.error().text();
  const auto reqs = conn.emu->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].status, 429);
  EXPECT_EQ(reqs[1].status, 201);
  EXPECT_EQ(reqs[0].body, body);
  EXPECT_EQ(reqs[1].body, body);
}

// The binary: resends inside one of the task's attempts do not count as attempts and print
// nothing.
TEST(Resend, BinaryWaitsOutTooManyRequestsWithinOneAttempt) {
  emulator::Emulator emu({.install_korvane_crds = true});
  ASSERT_TRUE(emu.Start());
  emu.AddFault(WithRetryAfter(Fault::PlainText("GET", kCrdPathBeta, 429, "Too many requests, please try again later.\n",
                                               2),
                              1));
  TempDir dir;
  emu.WriteKubeconfig(dir.File("k"), {});
  const auto start = std::chrono::steady_clock::now();
  RunResult r = RunVantrell({{"KUBECONFIG", dir.File("k")}});
  // Both resends waited the second the server asked for (the task's own attempts do not wait).
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> crd_gets;
  for (const auto& line : RequestLines(emu)) {
    if (line.find("/customresourcedefinitions/") != std::string::npos) crd_gets.push_back(line);
  }
  EXPECT_EQ(crd_gets, std::vector<std::string>(3, std::string("GET ") + kCrdPathBeta));
  EXPECT_EQ(r.err.find("Too many"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("retries"), std::string::npos) << r.err;
}

// ---- fetching credentials anew after a 401 ------------------------------------------------

// A plugin that prints the token of its n-th run (the last one given for every later run) and
// counts its runs in `dir`/runs.
std::string WriteCountingPlugin(const TempDir& dir, const std::vector<std::string>& tokens) {
  std::string script = "#!/bin/sh\nn=$(cat '" + dir.File("runs") + "' 2>/dev/null || echo 0)\nn=$((n+1))\necho $n > '" +
                       dir.File("runs") + "'\ncase $n in\n";
  for (size_t i = 0; i + 1 < tokens.size(); ++i) script += "  " + std::to_string(i + 1) + ") t=" + tokens[i] + ";;\n";
  script += "  *) t=" + tokens.back() + ";;\nesac\n";
  script +=
      "printf '{\"kind\":\"ExecCredential\",\"apiVersion\":\"client.authentication.k8s.io/v1\",\"status\":{\"token\":\"%s\"}}' \"$t\"\n";
  const std::string path = dir.File("plugin.sh");
  WriteFile(path, script, 0700);
  return path;
}

std::string PluginUser(const std::string& plugin) {
  return "    exec:\n      apiVersion: client.authentication.k8s.io/v1\n      command: " + plugin +
         "\n      interactiveMode: Never\n";
}

// A REST client of the custom-resource group from the kubeconfig at `path`, its credentials
// resolved as a run resolves them; null, with the failure recorded, when a step fails.
std::shared_ptr<k8s::RESTClient> ClientFromKubeconfig(const std::string& path) {
  auto cfg = k8s::LoadKubeconfig(path);
  if (!cfg) {
    ADD_FAILURE() << cfg.error().text();
    return nullptr;
  }
  if (auto resolved = k8s::ResolveCredentials(*cfg); !resolved) {
    ADD_FAILURE() << resolved.error().text();
    return nullptr;
  }
  crd::configureClient(*cfg);
  auto client = k8s::RESTClient::New(*cfg);
  if (!client) {
    ADD_FAILURE() << client.error().text();
    return nullptr;
  }
  return *client;
}

int Runs(const TempDir& dir) {
  RunResult r = RunProgram({"cat", dir.File("runs")}, {});
  return r.exit_code == 0 ? std::stoi(r.out) : 0;
}

struct RefreshCase {
  std::string name;
  std::vector<std::string> plugin_tokens;  // the plugin's tokens by run
  std::vector<std::string> sent;           // Authorization tokens the server saw, in order
  int runs;                                // plugin runs in all
  bool succeeds;
};

TEST(Refresh, ExecPluginIsRunAgainOnceAfterA401) {
  const std::vector<RefreshCase> cases = {
      {"SecondTokenCures", {"stale-token", "good-token"}, {"stale-token", "good-token"}, 2, true},
      {"FirstTokenGood", {"good-token", "other-token"}, {"good-token"}, 1, true},
      // The same token again: sending it again would be pointless.
      {"SameTokenAgain", {"stale-token"}, {"stale-token"}, 2, false},
      // A new token that fails too: no third try.
      {"NewTokenFailsToo", {"stale-token", "stale-token-2", "good-token"}, {"stale-token", "stale-token-2"}, 2, false},
  };
  for (const RefreshCase& c : cases) {
    SCOPED_TRACE(c.name);
    emulator::Emulator emu({.install_korvane_crds = true});
    ASSERT_TRUE(emu.Start());
    emu.AddToken("good-token", "plugin-user");
    TempDir dir;
    WriteFile(dir.File("k"), KubeconfigWithUser(emu, PluginUser(WriteCountingPlugin(dir, c.plugin_tokens))));
    auto client = ClientFromKubeconfig(dir.File("k"));
    ASSERT_TRUE(client);
    auto res = client->Get().Namespace("default").Resource("functions").Do();
    EXPECT_EQ(static_cast<bool>(res), c.succeeds);
    if (!res) {
      ASSERT_TRUE(res.error().answer) << res.error().text();
      EXPECT_EQ(res.error().answer->code, 401) << res.error().text();
    }
    std::vector<std::string> sent;
    for (const auto& r : emu.Requests()) sent.push_back(r.authorization.substr(std::string("Bearer ").size()));
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(Runs(dir), c.runs);
  }
}

TEST(Refresh, TokenFileIsReadAgainAfterA401AndStaticTokensAreNot) {
  emulator::Emulator emu({.install_korvane_crds = true});
  ASSERT_TRUE(emu.Start());
  emu.AddToken("rotated-token", "file-user");
  struct Case {
    std::string name;
    std::string user_yaml;
    bool rotate;  // the file holds the rotated token once the client is built
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"RotatedFile", "    tokenFile: tok\n", true, {"old-token", "rotated-token"}},
      {"UnchangedFile", "    tokenFile: tok\n", false, {"old-token"}},
      {"InlineToken", "    token: old-token\n", true, {"old-token"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu.ClearRequests();
    TempDir dir;
    WriteFile(dir.File("tok"), "old-token\n");
    WriteFile(dir.File("k"), KubeconfigWithUser(emu, c.user_yaml));
    auto client = ClientFromKubeconfig(dir.File("k"));
    ASSERT_TRUE(client);
    if (c.rotate) WriteFile(dir.File("tok"), "rotated-token\n");
    auto res = client->Get().Namespace("default").Resource("functions").Do();
    EXPECT_EQ(static_cast<bool>(res), c.sent.back() == "rotated-token");
    std::vector<std::string> sent;
    for (const auto& r : emu.Requests()) sent.push_back(r.authorization.substr(std::string("Bearer ").size()));
    EXPECT_EQ(sent, c.sent);
    // The client keeps the new token for later requests.
    if (res) {
      emu.ClearRequests();
      EXPECT_TRUE(client->Get().Namespace("default").Resource("functions").Do());
      ASSERT_EQ(emu.Requests().size(), 1u);
      EXPECT_EQ(emu.Requests()[0].authorization, "Bearer rotated-token");
    }
  }
}

// The binary: every client of the run gets the plugin's second token after its first 401.
TEST(Refresh, BinaryRecoversFromAStalePluginToken) {
  emulator::Emulator emu({.install_korvane_crds = false});
  ASSERT_TRUE(emu.Start());
  emu.AddToken("good-token", "plugin-user");
  TempDir dir;
  WriteFile(dir.File("k"),
            KubeconfigWithUser(emu, PluginUser(WriteCountingPlugin(dir, {"stale-token", "good-token"}))));
  RunResult r = RunVantrell({{"KUBECONFIG", dir.File("k")}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Nothing to do since CRDs are not present on the cluster"), std::string::npos) << r.err;
  const auto reqs = emu.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].status, 401);
  EXPECT_EQ(reqs[1].authorization, "Bearer good-token");
  EXPECT_EQ(reqs[1].path, kCrdPathBeta);
  for (const char* secret : {"stale-token", "good-token"}) {
    EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace vantrell::k8stest
