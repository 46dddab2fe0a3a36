// The real binary against the emulator: every kind of credential, TLS verification, the
// in-cluster settings, bad connection settings, re-install detection and the served-version
// fallback of the API-extensions group.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/base64.h"
#include "tests/emulator/emulator.h"
#include "tests/testutil/harness.h"

namespace vantrell::k8stest {
namespace {

using emulator::Credential;
using emulator::Emulator;
using emulator::EmulatorOptions;
using emulator::Fault;
using emulator::Json;
using emulator::KubeconfigOptions;

// The tests look for this text in stderr both ways. It must be there when the functions CRD is
// absent and must not be there when the CRD exists or its state is unknown. The exit code alone
// can't tell these apart, since an absent platform also ends with status 0.
constexpr const char* kNothingToDo = "Nothing to do since CRDs are not present on the cluster";

// The requests of the re-install detection (the gets of the functions CRD), in order; the
// steps that follow it on an installed platform are tested end to end in tests/e2e.
std::vector<std::string> CrdRequestLines(const Emulator& emu) {
  std::vector<std::string> out;
  for (const std::string& line : RequestLines(emu)) {
    // The match leaves out the API version, so gets through v1beta1 and through v1 land in one
    // list in the order they were sent. The fallback test depends on this to see the switch
    // between the two.
    if (line.find("/customresourcedefinitions/") != std::string::npos) out.push_back(line);
  }
  return out;
}

// Returns null when the server does not start, so a test must assert the pointer before it uses
// it. The options are fixed at start, which is why tests that vary them start one emulator per
// case.
std::unique_ptr<Emulator> StartEmulator(EmulatorOptions opts = {}) {
  auto emu = std::make_unique<Emulator>(opts);
  if (!emu->Start()) return nullptr;
  return emu;
}

// A plugin script that checks its arguments and environment (exit 3 when they are not what
// the kubeconfig says: proof that it ran directly, without a shell splitting its arguments)
// and prints `output_file`.
std::string WritePlugin(const TempDir& dir, const std::string& api_version, const std::string& output_file,
                        int exit_code = 0) {
  // The credential is printed before the script exits, so with a nonzero `exit_code` the binary
  // still receives a well-formed answer and must reject it for the status alone. The exec info is
  // matched as text with kind directly followed by apiVersion, so a different key order or added
  // spaces also end in exit 3. `output_file` stands in single quotes in the script and must not
  // contain one itself.
  const std::string path = dir.File("plugin.sh");
  WriteFile(path,
            "#!/bin/sh\n"
            "[ \"$#\" = 2 ] && [ \"$1\" = \"--flag\" ] && [ \"$2\" = 'two words; $HOME' ] || exit 3\n"
            "[ \"$PLUGIN_VAR\" = \"from kubeconfig\" ] || exit 3\n"
            "case \"$KUBERNETES_EXEC_INFO\" in *'\"kind\":\"ExecCredential\",\"apiVersion\":\"" +
                api_version +
                "\"'*) ;; *) exit 3;; esac\n"
                "cat '" +
                output_file + "'\nexit " + std::to_string(exit_code) + "\n",
            0700);
  return path;
}

// `mode` is the interactiveMode line's value; by default "Never" for a v1 plugin (which must
// name one) and none for v1beta1 (whose default is IfAvailable); "" writes no line.
std::string ExecUser(const std::string& command, const std::string& api_version,
                     std::optional<std::string> mode = std::nullopt) {
  if (!mode) mode = api_version == "client.authentication.k8s.io/v1" ? "Never" : "";
  // The arguments and PLUGIN_VAR written here are the ones the script from WritePlugin compares
  // against, so both places change together. The `$HOME` must reach the plugin as those five
  // characters; a shell in between would expand it and split the argument at its spaces.
  return "    exec:\n      apiVersion: " + api_version + "\n      command: " + command +
         "\n      args: [\"--flag\", \"two words; $HOME\"]\n      env:\n      - name: PLUGIN_VAR\n        value: from kubeconfig\n" +
         (mode->empty() ? "" : "      interactiveMode: " + *mode + "\n");
}

std::string ExecCredentialJson(const std::string& api_version, const Json& status) {
  // The status is nested as given, so one helper serves answers with a token and answers with a
  // certificate and its key. The version has to be passed in because the callers keep it equal to
  // the one named in the kubeconfig.
  Json j = {{"kind", "ExecCredential"}, {"apiVersion", api_version}, {"status", status}};
  return j.dump();
}

// A sparse file just above the 16 MiB a credential or kubeconfig file may hold.
void WriteSparse(const std::string& path) {
  // The file must exist before it can be resized, hence the empty write. Growing it gives 16 *
  // 1048576 + 1 = 16777217 bytes, one over the limit, and the added range reads as zeros without
  // being written out.
  WriteFile(path, "");
  std::filesystem::resize_file(path, (size_t{16} << 20) + 1);
}

// ---- credentials -----------------------------------------------------------------------

struct CredentialCase {
  // Becomes the last part of the gtest name, so it must be unique in the list and hold only
  // letters, digits and underscores.
  std::string name;
  // Writes the kubeconfig into `dir`; returns its path and the secrets that must not appear.
  std::function<std::string(Emulator&, const TempDir&, std::vector<std::string>&)> setup;
  // The way of authenticating that the emulator must have recorded for the first request: "token",
  // "certificate" or "basic".
  std::string auth_kind;
  // The user the emulator must have derived from the credential. It shows which credential was
  // used when a kubeconfig holds more than one.
  std::string identity;
};

// The list is built while gtest registers the tests, when no emulator or directory exists yet. The
// cases therefore carry functions, which the test body calls with its own emulator and directory.
std::vector<CredentialCase> CredentialCases() {
  // The returned function captures by copy because it runs long after this call has ended;
  // captured references to the parameters would dangle.
  auto with = [](Credential c, bool relative = false, bool ca_data = false) {
    return [=](Emulator& emu, const TempDir& dir, std::vector<std::string>& secrets) {
      KubeconfigOptions o;
      o.credential = c;
      o.relative_paths = relative;
      o.ca_data = ca_data;
      o.token = "tok-" + std::to_string(static_cast<int>(c)) + "-secret-value";
      // The server learns the token only for the two token kinds. For certificates and basic
      // authentication it stays unknown, so those cases can't pass by sending the token instead.
      if (c == Credential::kToken || c == Credential::kTokenFile) emu.AddToken(o.token, "token-user");
      secrets.push_back(o.token);
      // Token and password are both recorded whatever the kind, so a value that is merely present
      // in the options is also checked for leaks. The test skips empty entries.
      secrets.push_back(o.password);
      const std::string path = dir.File("kubeconfig");
      emu.WriteKubeconfig(path, o);
      return path;
    };
  };
  auto exec_token = [](const std::string& version) {
    // `version` is a reference to a temporary string at the call, but a copy capture stores the
    // string itself, so the function may outlive it.
    return [=](Emulator& emu, const TempDir& dir, std::vector<std::string>& secrets) {
      emu.AddToken("plugin-token-secret", "plugin-user");
      secrets.push_back("plugin-token-secret");
      WriteFile(dir.File("out.json"), ExecCredentialJson(version, {{"token", "plugin-token-secret"}}));
      const std::string plugin = WritePlugin(dir, version, dir.File("out.json"));
      const std::string path = dir.File("kubeconfig");
      WriteFile(path, KubeconfigWithUser(emu, ExecUser(plugin, version)));
      return path;
    };
  };
  return {
      {"Token", with(Credential::kToken), "token", "token-user"},
      {"TokenFile", with(Credential::kTokenFile), "token", "token-user"},
      {"TokenFileRelative", with(Credential::kTokenFile, true), "token", "token-user"},
      {"ClientCertFiles", with(Credential::kClientCertFiles), "certificate", "vantrell-test"},
      {"ClientCertFilesRelative", with(Credential::kClientCertFiles, true), "certificate", "vantrell-test"},
      {"ClientCertData", with(Credential::kClientCertData, false, true), "certificate", "vantrell-test"},
      {"Basic", with(Credential::kBasic), "basic", "basic-user"},
      // Both set: the file's token is used (the other is not known to the server at all).
      {"TokenFileBesideToken",
       [](Emulator& emu, const TempDir& dir, std::vector<std::string>& secrets) {
         emu.AddToken("file-token-secret", "file-user");
         secrets = {"file-token-secret", "inline-token-secret"};
         // The file ends in a newline while the server knows the token without one. The request is
         // accepted only if the loader strips the line end before it builds the header.
         WriteFile(dir.File("tok"), "file-token-secret\n");
         const std::string path = dir.File("kubeconfig");
         // `tokenFile` is a bare name here, so it has to be resolved against the directory of the
         // kubeconfig and not the working directory of the process.
         WriteFile(path, KubeconfigWithUser(emu, "    token: inline-token-secret\n    tokenFile: tok\n"));
         return path;
       },
       "token", "file-user"},
      {"ExecV1beta1Token", exec_token("client.authentication.k8s.io/v1beta1"), "token", "plugin-user"},
      {"ExecV1Token", exec_token("client.authentication.k8s.io/v1"), "token", "plugin-user"},
      {"ExecV1Cert",
       [](Emulator& emu, const TempDir& dir, std::vector<std::string>& secrets) {
         const std::string version = "client.authentication.k8s.io/v1";
         emulator::ClientCert cert = emu.IssueClientCert("plugin-cert-user");
         // Character 40 lies past the BEGIN line of a PEM private key, and forty characters fit
         // into the rest of the first base64 line. The piece holds no line break, so it is still
         // found if the output showed the key with its newlines escaped. A text shorter than 40
         // characters would make substr throw.
         secrets.push_back(cert.key_pem.substr(40, 40));
         WriteFile(dir.File("out.json"), ExecCredentialJson(version, {{"clientCertificateData", cert.cert_pem},
                                                                      {"clientKeyData", cert.key_pem}}));
         const std::string path = dir.File("kubeconfig");
         WriteFile(path, KubeconfigWithUser(emu, ExecUser(WritePlugin(dir, version, dir.File("out.json")), version)));
         return path;
       },
       "certificate", "plugin-cert-user"},
  };
}

// gtest finds this function by argument-dependent lookup and prints the name in failure messages;
// without it the parameter would appear as a dump of raw bytes.
void PrintTo(const CredentialCase& c, std::ostream* os) { *os << c.name; }

class CredentialTest : public ::testing::TestWithParam<CredentialCase> {};

// Runs one credential from start to end: the setup writes the files and registers the identity,
// the binary runs once, and the emulator's record shows how the first request was authenticated.
TEST_P(CredentialTest, InstalledPlatformIsReachedWithTheCredential) {
  const CredentialCase& c = GetParam();
  auto emu = StartEmulator({.install_korvane_crds = true});
  ASSERT_TRUE(emu);
  TempDir dir;
  std::vector<std::string> secrets;
  const std::string kubeconfig = c.setup(*emu, dir, secrets);

  RunResult r = RunVantrell({{"KUBECONFIG", kubeconfig}, {"HOME", dir.path()}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Status 0 is also the result for a cluster without the CRD, so the absence of this text is what
  // shows that the installed platform was really seen.
  EXPECT_EQ(r.err.find(kNothingToDo), std::string::npos) << r.err;
  const auto reqs = emu->Requests();
  // This has to stop the test, as the checks below index the first request.
  ASSERT_FALSE(reqs.empty()) << r.err;
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, kCrdPathBeta);
  EXPECT_EQ(reqs[0].query, "");
  EXPECT_EQ(reqs[0].accept, "application/json, */*");
  EXPECT_EQ(reqs[0].status, 200);
  EXPECT_EQ(reqs[0].auth_kind, c.auth_kind);
  EXPECT_EQ(reqs[0].identity, c.identity);
  for (const auto& s : secrets) {
    // An empty string is found at position 0 of any text, so without this condition an unset
    // password would be reported as a leak.
    if (!s.empty()) {
      EXPECT_EQ((r.out + r.err).find(s), std::string::npos) << "secret leaked";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CredentialTest, ::testing::ValuesIn(CredentialCases()),
                         [](const auto& info) { return info.param.name; });

// ---- connection settings that cannot be used -----------------------------------------------

struct BadCase {
  std::string name;
  // Returns the KUBECONFIG value; may write files into `dir`.
  std::function<std::string(Emulator&, const TempDir&)> setup;
  // `<dir>` stands for the temporary directory, whose path is known only when the test runs. The
  // text may end early where the rest depends on a parser, as in "yaml: line ".
  std::string message;  // the error text, or a part of it
};

// Returns <dir>/k holding the token kubeconfig as changed by `edit`.
std::function<std::string(Emulator&, const TempDir&)>
EditedTokenConfig(std::function<void(Emulator&, const TempDir&, std::string&)> edit) {
  return [edit](Emulator& emu, const TempDir& d) {
    std::string y = KubeconfigWithUser(emu, "    token: x\n");
    edit(emu, d, y);
    WriteFile(d.File("k"), y);
    return d.File("k");
  };
}

// The token kubeconfig with the first `from` turned into `to`.
std::function<std::string(Emulator&, const TempDir&)> ReplacedInTokenConfig(std::string from, std::string to) {
  return EditedTokenConfig([from, to](Emulator&, const TempDir&, std::string& y) {
    y.replace(y.find(from), from.size(), to);
  });
}

std::vector<BadCase> BadCases() {
  return {
      {"MissingFile", [](Emulator&, const TempDir& d) { return d.File("absent"); },
       "stat <dir>/absent: no such file or directory"},
      {"TwoPathsJoined",
       [](Emulator& emu, const TempDir& d) {
         emu.WriteKubeconfig(d.File("a"), {});
         emu.WriteKubeconfig(d.File("b"), {});
         return d.File("a") + ":" + d.File("b");
       },
       "stat <dir>/a:<dir>/b: no such file or directory"},
      {"MalformedYaml",
       [](Emulator&, const TempDir& d) {
         WriteFile(d.File("k"), "clusters:\n- name: [x\n");
         return d.File("k");
       },
       "error loading config file \"<dir>/k\": yaml: line "},
      {"EmptyFile",
       [](Emulator&, const TempDir& d) {
         WriteFile(d.File("k"), "");
         return d.File("k");
       },
       "invalid configuration: no configuration has been provided, try setting KUBERNETES_MASTER environment variable"},
      {"ContextNotFound", ReplacedInTokenConfig("current-context: c", "current-context: other"),
       "invalid configuration: [context was not found for specified context: other, cluster has no server defined]"},
      {"ContextNamesNoCluster", ReplacedInTokenConfig("cluster: emu\n", "cluster: gone\n"),
       "invalid configuration: cluster \"gone\" was not found for context \"c\""},
      // Quoted names show invisible and control runes as escapes; printable ones stay.
      {"ContextNamesClusterWithInvisibleRunes", EditedTokenConfig([](Emulator&, const TempDir&, std::string& y) {
         y.replace(y.find("cluster: emu\n"), 13,
                   "cluster: \"g\\u00ADo\\u200Bn\\u0085e\\U000E0001\\u00e9\\u4e16\\U0001F600\\u2028\"\n");
       }),
       "invalid configuration: cluster \"g\\u00ado\\u200bn\\u0085e\\U000e0001\u00e9\u4e16\U0001F600\\u2028\" was not "
       "found for context \"c\""},
      {"ContextNamesNoUser", ReplacedInTokenConfig("user: u\n", "user: nobody\n"),
       "invalid configuration: user \"nobody\" was not found for context \"c\""},
      // Verification turned off beside a CA to verify with: refused, as kubectl refuses it.
      {"InsecureWithCertificateAuthority", EditedTokenConfig([](Emulator&, const TempDir&, std::string& y) {
         y.replace(y.find("    certificate-authority: "), 4, "    insecure-skip-tls-verify: true\n    ");
       }),
       "specifying a root certificates file with the insecure flag is not allowed"},
      {"InsecureWithCertificateAuthorityData", EditedTokenConfig([](Emulator& emu, const TempDir&, std::string& y) {
         const size_t at = y.find("    certificate-authority: ");
         y.replace(at, y.find('\n', at) - at,
                   "    insecure-skip-tls-verify: true\n    certificate-authority-data: " +
                       support::Base64Encode(emu.ca_pem()));
       }),
       "specifying a root certificates file with the insecure flag is not allowed"},
      {"BadBase64",
       [](Emulator& emu, const TempDir& d) {
         WriteFile(d.File("k"),
                   KubeconfigWithUser(emu, "    client-certificate-data: 'abc!def'\n    client-key-data: QUJD\n"));
         return d.File("k");
       },
       "error loading config file \"<dir>/k\": illegal base64 data at input byte 3"},
      {"UnreadableTokenFile",
       [](Emulator& emu, const TempDir& d) {
         WriteFile(d.File("k"), KubeconfigWithUser(emu, "    tokenFile: no-such-token\n"));
         return d.File("k");
       },
       "open <dir>/no-such-token: no such file or directory"},
      {"TokenFileIsDirectory",
       [](Emulator& emu, const TempDir& d) {
         std::filesystem::create_directory(d.File("tokdir"));
         WriteFile(d.File("k"), KubeconfigWithUser(emu, "    tokenFile: tokdir\n"));
         return d.File("k");
       },
       "read <dir>/tokdir: is a directory"},
      // Files that are not regular or are huge are refused unread, each named in the error.
      {"KubeconfigIsDevZero", [](Emulator&, const TempDir&) { return std::string("/dev/zero"); },
       "error loading config file \"/dev/zero\": read /dev/zero: not a regular file"},
      {"KubeconfigIsHuge",
       [](Emulator&, const TempDir& d) {
         WriteSparse(d.File("big"));
         return d.File("big");
       },
       "error loading config file \"<dir>/big\": read <dir>/big: the file is larger than 16 MiB"},
      {"TokenFileIsDevZero",
       [](Emulator& emu, const TempDir& d) {
         WriteFile(d.File("k"), KubeconfigWithUser(emu, "    tokenFile: /dev/zero\n"));
         return d.File("k");
       },
       "read /dev/zero: not a regular file"},
      {"TokenFileIsHuge",
       [](Emulator& emu, const TempDir& d) {
         WriteSparse(d.File("big"));
         WriteFile(d.File("k"), KubeconfigWithUser(emu, "    tokenFile: big\n"));
         return d.File("k");
       },
       "read <dir>/big: the file is larger than 16 MiB"},
      {"CertificateAuthorityIsFifo", EditedTokenConfig([](Emulator& emu, const TempDir& d, std::string& y) {
         ::mkfifo(d.File("fifo").c_str(), 0600);
         y.replace(y.find(emu.ca_file()), emu.ca_file().size(), d.File("fifo"));
       }),
       "unable to read certificate-authority <dir>/fifo for emu due to read <dir>/fifo: not a regular file"},
      {"ClientCertificateIsDevZero",
       [](Emulator& emu, const TempDir& d) {
         WriteFile(d.File("k"),
                   KubeconfigWithUser(emu, "    client-certificate: /dev/zero\n    client-key: /dev/urandom\n"));
         return d.File("k");
       },
       "invalid configuration: [unable to read client-cert /dev/zero for u due to read /dev/zero: not a regular file, "
       "unable to read client-key /dev/urandom for u due to read /dev/urandom: not a regular file]"},
      {"KubeconfigIsDevNull", [](Emulator&, const TempDir&) { return std::string("/dev/null"); },
       "invalid configuration: no configuration has been provided"},
      {"ClientKeyIsHuge",
       [](Emulator& emu, const TempDir& d) {
         WriteFile(d.File("c.crt"), emu.ca_pem());
         WriteSparse(d.File("big"));
         WriteFile(d.File("k"), KubeconfigWithUser(emu, "    client-certificate: c.crt\n    client-key: big\n"));
         return d.File("k");
       },
       "invalid configuration: unable to read client-key <dir>/big for u due to read <dir>/big: the file is larger "
       "than 16 MiB"},
      {"FailingPlugin",
       [](Emulator& emu, const TempDir& d) {
         const std::string v = "client.authentication.k8s.io/v1beta1";
         WriteFile(d.File("out.json"), ExecCredentialJson(v, {{"token", "never-used-secret"}}));
         WriteFile(d.File("k"), KubeconfigWithUser(emu, ExecUser(WritePlugin(d, v, d.File("out.json"), 7), v)));
         return d.File("k");
       },
       "getting credentials: exec: executable <dir>/plugin.sh failed with exit code 7"},
      {"GarbagePlugin",
       [](Emulator& emu, const TempDir& d) {
         const std::string v = "client.authentication.k8s.io/v1";
         WriteFile(d.File("out.json"), "token=garbage-secret-value not json");
         WriteFile(d.File("k"), KubeconfigWithUser(emu, ExecUser(WritePlugin(d, v, d.File("out.json")), v)));
         return d.File("k");
       },
       "getting credentials: decoding stdout: "},
      {"PluginWithoutStatus",
       [](Emulator& emu, const TempDir& d) {
         const std::string v = "client.authentication.k8s.io/v1";
         WriteFile(d.File("out.json"), R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1"})");
         WriteFile(d.File("k"), KubeconfigWithUser(emu, ExecUser(WritePlugin(d, v, d.File("out.json")), v)));
         return d.File("k");
       },
       "getting credentials: exec plugin didn't return a status field"},
      {"PluginNotFound",
       [](Emulator& emu, const TempDir& d) {
         WriteFile(d.File("k"),
                   KubeconfigWithUser(emu, ExecUser("vantrell-no-such-plugin", "client.authentication.k8s.io/v1")));
         return d.File("k");
       },
       "getting credentials: exec: executable vantrell-no-such-plugin not found"},
      {"ExecV1WithoutInteractiveMode",
       [](Emulator& emu, const TempDir& d) {
         const std::string v = "client.authentication.k8s.io/v1";
         WriteFile(d.File("out.json"), ExecCredentialJson(v, {{"token", "never-used-secret"}}));
         WriteFile(d.File("k"), KubeconfigWithUser(emu, ExecUser(WritePlugin(d, v, d.File("out.json")), v, "")));
         return d.File("k");
       },
       "Error creating a crd client : invalid configuration: interactiveMode must be specified for u to use exec "
       "authentication plugin, please retry helm upgrade"},
      {"OpenstackProvider",
       [](Emulator& emu, const TempDir& d) {
         WriteFile(d.File("k"), KubeconfigWithUser(emu, "    auth-provider:\n      name: openstack\n"));
         return d.File("k");
       },
       "The openstack auth plugin has been removed."},
      {"ExpiredOidcToken",
       [](Emulator& emu, const TempDir& d) {
         // header.{"exp":1000}.signature
         WriteFile(d.File("k"), KubeconfigWithUser(emu,
                                                   "    auth-provider:\n      name: oidc\n      config:\n"
                                                   "        idp-issuer-url: https://issuer.invalid\n"
                                                   "        client-id: cid\n        refresh-token: rt-secret\n"
                                                   "        id-token: eyJhbGciOiJub25lIn0.eyJleHAiOjEwMDB9.c2ln\n"));
         return d.File("k");
       },
       "run any kubectl command with this kubeconfig once to refresh it"},
  };
}

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadSettingsTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadSettingsTest, EndsWithTheTwoLinesAndStatus1) {
  const BadCase& c = GetParam();
  auto emu = StartEmulator({.install_korvane_crds = true});
  ASSERT_TRUE(emu);
  TempDir dir;
  const std::string kubeconfig = c.setup(*emu, dir);
  std::string expected = c.message;
  for (size_t at; (at = expected.find("<dir>")) != std::string::npos;) expected.replace(at, 5, dir.path());

  RunResult r = RunVantrell({{"KUBECONFIG", kubeconfig}, {"HOME", dir.path()}});
  EXPECT_EQ(r.exit_code, 1);
  const size_t first = r.err.find("level=error msg=\"Error making korvane client\" \n");
  const size_t second = r.err.find("level=info msg=\"Error creating a crd client : ");
  ASSERT_NE(first, std::string::npos) << r.err;
  ASSERT_NE(second, std::string::npos) << r.err;
  EXPECT_LT(first, second);
  EXPECT_NE(r.err.find(expected, second), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(", please retry helm upgrade\" \n", second), std::string::npos) << r.err;
  const std::vector<std::string> secrets = {"garbage-secret-value", "never-used-secret", "rt-secret",
                                            emu->default_token()};
  for (const std::string& secret : secrets) {
    EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << "secret leaked: " << r.err;
  }
  EXPECT_TRUE(emu->Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, BadSettingsTest, ::testing::ValuesIn(BadCases()),
                         [](const auto& info) { return info.param.name; });

// ---- TLS -----------------------------------------------------------------------------------

TEST(Tls, ServerThatDoesNotVerifyGetsNoRequest) {
  struct Case {
    std::string name, cluster_yaml;
    bool reaches;
  };
  auto emu = StartEmulator({.install_korvane_crds = true});
  ASSERT_TRUE(emu);
  TempDir dir;
  WriteFile(dir.File("foreign.crt"), emu->foreign_ca_pem());
  const std::string port = std::to_string(emu->port());
  const std::vector<Case> cases = {
      {"ForeignCA", "    server: " + emu->url() + "\n    certificate-authority: " + dir.File("foreign.crt") + "\n",
       false},
      {"SystemStore", "    server: " + emu->url() + "\n", false},
      {"WrongServerName",
       "    server: " + emu->url() + "\n    certificate-authority: " + emu->ca_file() +
           "\n    tls-server-name: wrong.invalid\n",
       false},
      {"ServerNameOfTheCertificate",
       "    server: " + emu->url() + "\n    certificate-authority: " + emu->ca_file() +
           "\n    tls-server-name: localhost\n",
       true},
      {"ServerNameWithUnnamedAddress",
       "    server: https://[::1]:" + port + "\n    certificate-authority: " + emu->ca_file() +
           "\n    tls-server-name: 127.0.0.1\n",
       false},
      {"InsecureSkipVerify", "    server: " + emu->url() + "\n    insecure-skip-tls-verify: true\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu->ClearRequests();
    const std::string y = "clusters:\n- name: emu\n  cluster:\n" + c.cluster_yaml +
                          "users:\n- name: u\n  user:\n    token: " + emu->default_token() +
                          "\ncontexts:\n- name: c\n  context:\n    cluster: emu\n    user: u\ncurrent-context: c\n";
    WriteFile(dir.File("k"), y);
    RunResult r = RunVantrell({{"KUBECONFIG", dir.File("k")}});
    EXPECT_EQ((r.out + r.err).find(emu->default_token()), std::string::npos);
    if (c.reaches) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(CrdRequestLines(*emu), std::vector<std::string>{std::string("GET ") + kCrdPathBeta});
    } else {
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_TRUE(emu->Requests().empty());
      // Unknown state after five failed attempts: the task stops instead of reporting success.
      EXPECT_NE(r.err.find("getting the functions CRD even after 5 retries\n"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find(kNothingToDo), std::string::npos);
    }
  }
}

// ---- in-cluster settings -------------------------------------------------------------------

TEST(InCluster, MissingServiceVariables) {
  for (const auto& env : std::vector<std::map<std::string, std::string>>{{},
                                                                         {{"KUBECONFIG", ""}},
                                                                         {{"KUBERNETES_SERVICE_HOST", "127.0.0.1"}},
                                                                         {{"KUBERNETES_SERVICE_PORT", "443"}}}) {
    RunResult r = RunVantrell(env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Error creating a crd client : unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST "
                         "and KUBERNETES_SERVICE_PORT must be defined, please retry helm upgrade"),
              std::string::npos)
        << r.err;
  }
}

// Runs the binary in a private mount namespace where the service-account directory holds
// `token` and `ca`. Returns nullopt when this machine cannot make such a namespace.
// `prepare`, when given, may then replace files of the directory (named by its argument).
std::optional<RunResult> RunInPod(const TempDir& dir, const std::string& token, const std::string& ca,
                                  std::map<std::string, std::string> env,
                                  const std::function<void(const std::string&)>& prepare = nullptr) {
  const std::string sa = dir.File("sa");
  std::filesystem::create_directory(sa);
  WriteFile(sa + "/token", token);
  WriteFile(sa + "/ca.crt", ca);
  if (prepare) prepare(sa);
  RunResult probe = RunProgram({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                "mount -t tmpfs none /run"},
                               {});
  if (probe.exit_code != 0) return std::nullopt;
  // /var/run/secrets is made inside a tmpfs that only the private namespace sees.
  const std::string script =
      "set -e; mount -t tmpfs none /run; mkdir -p /run/secrets/kubernetes.io/serviceaccount; "
      "mount --bind \"$SA_DIR\" /var/run/secrets/kubernetes.io/serviceaccount; unset SA_DIR; "
      "exec \"$@\"";
  env["SA_DIR"] = sa;
  return RunProgram({"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", VANTRELL_PATH,
                     "--fn-pod-namespace=a", "--envbuilder-namespace=b"},
                    env);
}

// Passes every connection made to [::1]:port() on to 127.0.0.1:`target` (where the emulator
// listens), so that a server address written in IPv6 can be reached. port() is 0 when this
// machine has no IPv6 loopback.
class Ipv6Relay {
 public:
  explicit Ipv6Relay(int target) : target_(target) {
    listener_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin6_port);
    accepter_ = std::thread([this] { Accept(); });
  }
  ~Ipv6Relay() {
    stop_ = true;
    if (accepter_.joinable()) accepter_.join();
    for (std::thread& t : pumps_) t.join();
    if (listener_ >= 0) ::close(listener_);
  }
  int port() const { return port_; }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(target_));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        if (server >= 0) ::close(server);
        continue;
      }
      pumps_.emplace_back([this, client, server] { Pump(client, server); });
    }
  }
  // Copies bytes both ways until either side closes or the relay stops.
  void Pump(int a, int b) {
    char buf[16384];
    while (!stop_) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      const bool from_a = (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
      const ssize_t n = ::read(from_a ? a : b, buf, sizeof buf);
      if (n <= 0 || ::send(from_a ? b : a, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::close(a);
    ::close(b);
  }

  const int target_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  std::vector<std::thread> pumps_;  // the accepting thread's own until it is joined
};

TEST(InCluster, ServiceAccountTokenAndCA) {
  auto emu = StartEmulator({.install_korvane_crds = true});
  ASSERT_TRUE(emu);
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
  };
  const std::string port = std::to_string(emu->port());
  Ipv6Relay relay(emu->port());
  std::vector<Case> cases = {
      {"KubeconfigUnset", {{"KUBERNETES_SERVICE_HOST", "127.0.0.1"}, {"KUBERNETES_SERVICE_PORT", port}}},
      {"KubeconfigEmpty",
       {{"KUBECONFIG", ""}, {"KUBERNETES_SERVICE_HOST", "127.0.0.1"}, {"KUBERNETES_SERVICE_PORT", port}}},
  };
  // The server URL brackets an IPv6 address ("https://[::1]:<port>").
  if (relay.port() != 0) {
    cases.push_back({"Ipv6ServiceHost",
                     {{"KUBERNETES_SERVICE_HOST", "::1"}, {"KUBERNETES_SERVICE_PORT", std::to_string(relay.port())}}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu->ClearRequests();
    TempDir dir;
    auto r = RunInPod(dir, emu->default_token() + "\n", emu->ca_pem(), c.env);
    if (!r) GTEST_SKIP() << "cannot make a private mount namespace here (unshare --mount needs root)";
    EXPECT_EQ(r->exit_code, 0) << r->err;
    const auto reqs = emu->Requests();
    ASSERT_FALSE(reqs.empty()) << r->err;
    EXPECT_EQ(reqs[0].path, kCrdPathBeta);
    EXPECT_EQ(reqs[0].auth_kind, "token");
    EXPECT_EQ(reqs[0].identity, "admin");
  }
  // A pod whose CA does not match the server: refused before any request.
  emu->ClearRequests();
  TempDir dir;
  auto r = RunInPod(dir, emu->default_token(), emu->foreign_ca_pem(),
                    {{"KUBERNETES_SERVICE_HOST", "127.0.0.1"}, {"KUBERNETES_SERVICE_PORT", port}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_TRUE(emu->Requests().empty());
  // KUBECONFIG set inside a pod: the file is used, even when it is missing.
  TempDir dir2;
  r = RunInPod(dir2, emu->default_token(), emu->ca_pem(),
               {{"KUBECONFIG", dir2.File("absent")},
                {"KUBERNETES_SERVICE_HOST", "127.0.0.1"},
                {"KUBERNETES_SERVICE_PORT", port}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_NE(r->err.find("stat " + dir2.File("absent") + ": no such file or directory"), std::string::npos) << r->err;
  if (relay.port() == 0) GTEST_SKIP() << "no IPv6 loopback here: the IPv6 service address was not tried";
}

TEST(InCluster, HugeOrSpecialServiceAccountFilesAreRefused) {
  auto emu = StartEmulator({.install_korvane_crds = true});
  ASSERT_TRUE(emu);
  // The errors name the path seen inside the namespace, while `prepare` receives the directory on
  // this machine that is mounted there.
  const std::string sa = "/var/run/secrets/kubernetes.io/serviceaccount";
  struct Case {
    std::string name;
    std::function<void(const std::string&)> prepare;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"HugeToken", [](const std::string& dir) { WriteSparse(dir + "/token"); },
       "read " + sa + "/token: the file is larger than 16 MiB"},
      {"TokenIsFifo",
       [](const std::string& dir) {
         // mkfifo fails when the path already exists, so the regular token file has to go first.
         std::filesystem::remove(dir + "/token");
         ::mkfifo((dir + "/token").c_str(), 0600);
       },
       "read " + sa + "/token: not a regular file"},
      // A CA that cannot be read at all leaves the system store in charge; one refused for its
      // size must not.
      {"HugeCA", [](const std::string& dir) { WriteSparse(dir + "/ca.crt"); },
       "read " + sa + "/ca.crt: the file is larger than 16 MiB"},
  };
  const std::string port = std::to_string(emu->port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu->ClearRequests();
    TempDir dir;
    auto r = RunInPod(dir, emu->default_token(), emu->ca_pem(),
                      {{"KUBERNETES_SERVICE_HOST", "127.0.0.1"}, {"KUBERNETES_SERVICE_PORT", port}}, c.prepare);
    if (!r) GTEST_SKIP() << "cannot make a private mount namespace here (unshare --mount needs root)";
    EXPECT_EQ(r->exit_code, 1);
    // Prefix, cause and suffix are matched as one text, so nothing may stand between them, unlike
    // in the kubeconfig cases, which look for the parts separately.
    EXPECT_NE(r->err.find("Error creating a crd client : " + c.error + ", please retry helm upgrade"), std::string::npos)
        << r->err;
    EXPECT_TRUE(emu->Requests().empty());
  }
}

// ---- re-install detection ----------------------------------------------------------------

TEST(ReinstallDetection, Cases) {
  struct Case {
    std::string name;
    bool installed;
    int server_errors;
    int exit_code;
    size_t gets;
    std::string expect_in_err;
  };
  const std::vector<Case> cases = {
      {"NotInstalled", false, 0, 0, 1, kNothingToDo},
      {"FourServerErrorsThenSuccess", true, 4, 0, 5, ""},
      {"FourServerErrorsThenNotFound", false, 4, 0, 5, kNothingToDo},
      {"FiveServerErrors", true, 5, 1, 5,
       "Error: the server is being tested getting the functions CRD even after 5 retries\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto emu = StartEmulator({.install_korvane_crds = c.installed});
    ASSERT_TRUE(emu);
    if (c.server_errors > 0) {
      emu->AddFault(Fault::StatusAnswer("GET", kCrdPathBeta, 500, "InternalError", "the server is being tested",
                                        c.server_errors));
    }
    TempDir dir;
    emu->WriteKubeconfig(dir.File("k"), {});
    RunResult r = RunVantrell({{"KUBECONFIG", dir.File("k")}});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(CrdRequestLines(*emu), std::vector<std::string>(c.gets, std::string("GET ") + kCrdPathBeta));
    if (!c.expect_in_err.empty()) {
      EXPECT_NE(r.err.find(c.expect_in_err), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err.find(kNothingToDo), std::string::npos) << r.err;
    }
  }
}

TEST(ReinstallDetection, UnservedV1beta1FallsBackToV1) {
  const std::string beta = std::string("GET ") + kCrdPathBeta, v1 = std::string("GET ") + kCrdPathV1;
  struct Case {
    std::string name;
    bool serve_v1beta1, installed;
    int v1_errors;
    int exit_code;
    std::vector<std::string> requests;
    bool nothing_to_do;
  };
  const std::vector<Case> cases = {
      {"ServedInstalled", true, true, 0, 0, {beta}, false},
      {"ServedNotInstalled", true, false, 0, 0, {beta}, true},
      {"UnservedInstalled", false, true, 0, 0, {beta, v1}, false},
      {"UnservedNotInstalled", false, false, 0, 0, {beta, v1}, true},
      // After the fallback every retry goes to v1 directly.
      {"UnservedRetriesGoToV1", false, true, 2, 0, {beta, v1, v1, v1}, false},
      // Neither version answers with a Status naming the object (a wrong server URL, say):
      // the platform's state is unknown, which must not pass for "not installed".
      {"NeitherVersionServed", true, true, -1, 1, {beta, v1, v1, v1, v1, v1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto emu = StartEmulator({.serve_v1beta1 = c.serve_v1beta1, .install_korvane_crds = c.installed});
    ASSERT_TRUE(emu);
    if (c.v1_errors > 0)
      emu->AddFault(Fault::StatusAnswer("GET", kCrdPathV1, 503, "ServiceUnavailable", "busy", c.v1_errors));
    if (c.v1_errors < 0) {
      emu->AddFault(Fault::PlainText("GET", kCrdPathBeta, 404, "404 page not found\n", 1));
      emu->AddFault(Fault::PlainText("GET", kCrdPathV1, 404, "404 page not found\n", 5));
    }
    TempDir dir;
    emu->WriteKubeconfig(dir.File("k"), {});
    RunResult r = RunVantrell({{"KUBECONFIG", dir.File("k")}});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(CrdRequestLines(*emu), c.requests);
    EXPECT_EQ(r.err.find(kNothingToDo) != std::string::npos, c.nothing_to_do) << r.err;
    if (c.exit_code == 1) {
      EXPECT_NE(r.err.find("the server could not find the requested resource"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("getting the functions CRD even after 5 retries"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace vantrell::k8stest
