/*
 * Turns the credential settings of a RestConfig into a bearer token or a client certificate pair
 * held in that same config. ResolveCredentials makes the first choice: plain credentials win, then
 * a named auth provider, then an exec plugin. RefreshCredentials later runs the plugin again or
 * rereads the token file. The exec plugin and the gcp command both go through RunProgram, which
 * captures standard output under a deadline, and their output is parsed before the config is
 * written. The azure and oidc providers only use a token already cached in the kubeconfig, so they
 * start no program. A failure comes back as an error with the credentials in the config left as
 * they were.
 */
#include "k8s/auth.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <simdjson.h>
#include <yaml-cpp/yaml.h>

#include "k8s/files.h"
#include "support/base64.h"
#include "support/json/strings.h"
#include "support/text.h"

extern char** environ;

namespace vantrell::k8s {

namespace {

using Clock = std::chrono::system_clock;

constexpr size_t kMaxProgramOutput = 16 * 1024 * 1024;

// ---- time ----------------------------------------------------------------------------------

// Expiry times are compared in seconds since 1970 as doubles: a year-2300 expiry or an azure
// "9223372036854775807" must not pass through the clock's nanosecond count, which ends in 2262.
double NowSeconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// Reads `n` decimal digits at `s[at]`; false when any is not a digit.
bool Digits(std::string_view s, size_t at, size_t n, int* out) {
  // The length check comes first, so callers may probe a position past the end of a short text.
  // `*out` is written only on success.
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (exact for every four-digit year).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so that the leap day falls at its end: January and February
  // belong to the year before. For 1970-01-01 this makes y 1969.
  y -= m <= 2;
  // An era is 400 years, after which the calendar repeats. The "- 399" makes the division round
  // down for negative years too. 1969 gives era 4 and, below, year 369 of that era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: 153 days per five months gives the alternating 31 and 30 day
  // months without a table. January 1 gives (153 * 10 + 2) / 5 + 1 - 1 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in an era, and 719468 is what the same sum gives for 1970-01-01:
  // 4 * 146097 + 135080 = 719468, so that date becomes 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Parses RFC 3339 ("2006-01-02T15:04:05Z", fraction and numeric offset optional) into seconds
// since 1970, with the field ranges Go's time parser checks.
std::optional<double> ParseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // "2006-01-02T15:04:05Z" is exactly 20 characters, the shortest accepted form. The size test
  // stands before the first fixed index, so every s[...] in this condition is in range.
  if (!Digits(s, 0, 4, &y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, &mo) || s[7] != '-' ||
      !Digits(s, 8, 2, &d) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, &h) || s[13] != ':' ||
      !Digits(s, 14, 2, &mi) || s[16] != ':' || !Digits(s, 17, 2, &sec)) {
    return std::nullopt;
  }
  // February is listed with 29 days; the separate leap test then refuses the 29th in other years.
  // 2000 passes as a multiple of 400, while 1900 does not.
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // A leap second, written as second 60, is refused as well.
  if (mo < 1 || mo > 12 || d < 1 || d > kMonthDays[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 || mi > 59 ||
      sec > 59) {
    return std::nullopt;
  }
  // Index 19 is the first character after the seconds: a fraction, a zone letter or an offset
  // sign.
  size_t i = 19;
  double frac = 0;
  if (i < s.size() && s[i] == '.') {
    size_t j = i + 1;
    double scale = 0.1;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
      frac += (s[j] - '0') * scale;
      scale /= 10;
      ++j;
    }
    // A point must be followed by at least one digit, so "05.Z" is refused.
    if (j == i + 1) return std::nullopt;
    i = j;
  }
  // The zone is mandatory: a fraction that runs to the end of the text leaves nothing to say which
  // zone the time is in.
  if (i >= s.size()) return std::nullopt;
  int64_t offset = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!Digits(s, i + 1, 2, &oh) || i + 3 >= s.size() || s[i + 3] != ':' || !Digits(s, i + 4, 2, &om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    // The offset is subtracted at the end to reach UTC: 02:00:00+02:00 has the offset 7200 and
    // becomes 00:00:00Z.
    offset = (s[i] == '-' ? -1 : 1) * (oh * 3600L + om * 60L);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Anything after the zone makes the whole text invalid rather than being ignored.
  if (i != s.size()) return std::nullopt;
  const int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  return static_cast<double>(days * 86400 + h * 3600 + mi * 60 + sec - offset) + frac;
}

// Reads a decimal number of seconds since 1970 ("1700000000", "-5", "1.7e9"). A magnitude beyond
// a double's range is the far future (or past), never a wrapped-around integer.
std::optional<double> ParseUnixSeconds(std::string_view s) {
  size_t i = 0;
  // Moves `i` over a run of digits and tells whether there was at least one, so that "1.", ".5"
  // and "1e" are all refused.
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (!digits()) return std::nullopt;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return std::nullopt;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (!digits()) return std::nullopt;
  }
  // The whole text must match. Without this grammar strtod would also take "inf", "nan",
  // hexadecimal numbers, leading spaces or a number followed by other text.
  if (i != s.size()) return std::nullopt;
  // The grammar above is a subset of strtod's; it saturates at +-HUGE_VAL on overflow.
  const std::string text(s);
  // "1e999" therefore becomes positive infinity, which compares as later than now, and "-1e999" as
  // earlier.
  return std::strtod(text.c_str(), nullptr);
}

// ---- PEM ------------------------------------------------------------------------------------

struct BioFree {
  // This deleter and the two below let unique_ptr release OpenSSL objects with their own free
  // functions on every return path.
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A read-only memory BIO over `bytes`; null when they are too many for OpenSSL's int length.
BioPtr MemoryBio(const std::string& bytes) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return nullptr;
  // The BIO reads the string's own memory without copying it, so `bytes` must outlive the returned
  // pointer and stay unchanged meanwhile.
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// The first certificate of `pem`, or null; leaves no error in OpenSSL's queue.
X509Ptr ReadCertificate(const std::string& pem) {
  X509Ptr cert;
  if (BioPtr b = MemoryBio(pem)) cert.reset(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
  // OpenSSL's error queue belongs to the thread. An entry left here could be taken by a later TLS
  // call on this thread for a failure of its own.
  ERR_clear_error();
  return cert;
}

// ---- programs ------------------------------------------------------------------------------

std::vector<std::string> SplitFields(std::string_view s) {
  // Splits at white space only; quotes and backslashes have no special meaning. "a  b " gives "a"
  // and "b".
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    // Trailing white space leaves an empty range at the end, which must not become an empty
    // argument.
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// The process environment with `overrides` applied in order (a later entry of the same name wins).
std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  // Copies the entries, so the overrides affect only the program to be started and not this
  // process.
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : overrides) {
    // The "=" is part of the prefix, so that overriding PATH does not also remove an entry such as
    // PATHEXT.
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
    env.push_back(prefix + value);
  }
  return env;
}

// ---- exec plugins --------------------------------------------------------------------------

std::string ExecInfo(const ExecConfig& exec, const RestConfig& cfg, bool interactive) {
  // Builds the JSON that the plugin reads from KUBERNETES_EXEC_INFO. Each variable text goes
  // through AppendJsonString, since a host or server name put in raw could break the document.
  std::string out = "{\"kind\":\"ExecCredential\",\"apiVersion\":";
  support::AppendJsonString(out, exec.APIVersion);
  out += ",\"spec\":{";
  if (exec.ProvideClusterInfo) {
    out += "\"cluster\":{\"server\":";
    support::AppendJsonString(out, cfg.Host);
    if (!cfg.TLS.ServerName.empty()) {
      out += ",\"tls-server-name\":";
      support::AppendJsonString(out, cfg.TLS.ServerName);
    }
    if (cfg.TLS.Insecure) out += ",\"insecure-skip-tls-verify\":true";
    if (!cfg.TLS.CAData.empty()) {
      out += ",\"certificate-authority-data\":";
      support::AppendJsonString(out, support::Base64Encode(cfg.TLS.CAData));
    }
    if (!cfg.ProxyURL.empty()) {
      out += ",\"proxy-url\":";
      support::AppendJsonString(out, cfg.ProxyURL);
    }
    // The trailing comma is always right, because the interactive member below is written in every
    // case.
    out += "},";
  }
  out += interactive ? "\"interactive\":true}}" : "\"interactive\":false}}";
  out += '\n';
  return out;
}

std::string DurationText(std::chrono::milliseconds d) {
  // Whole seconds are shown as seconds, anything else in milliseconds: 30000 gives "30 seconds",
  // 1500 gives "1500 milliseconds".
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " seconds";
  return std::to_string(d.count()) + " milliseconds";
}

Expected<void> RunExecPlugin(RestConfig& cfg, std::chrono::milliseconds timeout) {
  // `cfg.Exec` must be set. The reference stays valid to the end because only the credential
  // members of `cfg` are written, and those only after every check has passed, so a failed run
  // leaves `cfg` unchanged.
  const ExecConfig& exec = *cfg.Exec;
  auto fail = [](const std::string& cause) { return Fail("getting credentials: " + cause); };
  if (exec.APIVersion != "client.authentication.k8s.io/v1beta1" &&
      exec.APIVersion != "client.authentication.k8s.io/v1") {
    return fail("exec plugin: invalid apiVersion " + support::GoQuote(exec.APIVersion));
  }
  bool interactive = false;
  if (exec.InteractiveMode == "Always") {
    // Refused before the start: a plugin that must ask the user could get no answer without a
    // terminal.
    if (!::isatty(0)) return fail("exec plugin cannot support interactive mode: standard input is not a terminal");
    interactive = true;
  } else if (exec.InteractiveMode == "IfAvailable" || exec.InteractiveMode.empty()) {
    interactive = exec.APIVersion != "client.authentication.k8s.io/v1" && ::isatty(0);
  } else if (exec.InteractiveMode != "Never") {
    return fail("invalid interactiveMode for " + cfg.AuthInfoName + ": " + support::GoQuote(exec.InteractiveMode));
  }

  std::vector<std::string> argv{exec.Command};
  argv.insert(argv.end(), exec.Args.begin(), exec.Args.end());
  std::vector<std::pair<std::string, std::string>> overrides;
  for (const auto& e : exec.Env) overrides.emplace_back(e.Name, e.Value);
  // Added last because a later entry of the same name wins, so the configured Env cannot replace
  // this variable.
  overrides.emplace_back("KUBERNETES_EXEC_INFO", ExecInfo(exec, cfg, interactive));
  ProgramRun run = RunProgram(argv, Environment(overrides), timeout, interactive);

  // The results are examined in a fixed order: not started, timed out, ended by a signal, then the
  // exit code. Each later field means something only when the earlier cases are ruled out.
  if (run.spawn_errno == ENOENT) {
    std::string text = "exec: executable " + exec.Command + " not found";
    if (!exec.InstallHint.empty()) text += "\n\n" + exec.InstallHint;
    return fail(text);
  }
  if (run.spawn_errno != 0) return fail("exec: " + FileErrorText("fork/exec", exec.Command, run.spawn_errno));
  if (run.timed_out) {
    return fail("exec: executable " + exec.Command + " did not finish within " + DurationText(timeout) +
                " and was stopped");
  }
  if (!run.exited)
    return fail("exec: executable " + exec.Command + " was ended by signal " + std::to_string(run.signal));
  if (run.exit_code != 0) {
    return fail("exec: executable " + exec.Command + " failed with exit code " + std::to_string(run.exit_code));
  }

  // The output is a credential: only structural facts about it may appear in errors.
  simdjson::dom::parser parser;
  // The element and the string views taken from it point into memory owned by the parser, so
  // whatever must last longer is copied into a std::string.
  simdjson::dom::element doc;
  if (auto err = parser.parse(run.stdout_text).get(doc); err) {
    return fail(std::string("decoding stdout: ") + simdjson::error_message(err));
  }
  if (!doc.is_object()) return fail("decoding stdout: the output is not a JSON object");
  std::string_view kind, api_version;
  // Each get returns an error code that is true on failure, so a missing member, one of another
  // type and an empty string all end here.
  if (doc["kind"].get(kind) || doc["apiVersion"].get(api_version) || kind.empty() || api_version.empty()) {
    return fail("decoding stdout: the output has no kind or apiVersion");
  }
  if (kind != "ExecCredential") return fail("decoding stdout: the output is not an ExecCredential");
  // The versions must be equal, not merely both supported: a plugin configured for v1beta1 that
  // answers with v1 is refused.
  if (api_version != exec.APIVersion) {
    return fail("exec plugin is configured to use API version " + exec.APIVersion + ", plugin returned version " +
                std::string(api_version));
  }
  simdjson::dom::element status;
  if (doc["status"].get(status) || status.is_null()) return fail("exec plugin didn't return a status field");
  if (!status.is_object()) return fail("decoding stdout: status is not an object");
  // A missing or null member is accepted and leaves `*out` empty. False is returned only for a
  // value that is present but not a string.
  auto member = [&](const char* key, std::string* out) -> bool {
    simdjson::dom::element v;
    if (status[key].get(v)) return true;
    if (v.is_null()) return true;
    std::string_view sv;
    if (v.get(sv)) return false;
    *out = std::string(sv);
    return true;
  };
  std::string token, cert, key;
  if (!member("token", &token) || !member("clientCertificateData", &cert) || !member("clientKeyData", &key)) {
    return fail("decoding stdout: a status member is not a string");
  }
  if (token.empty() && cert.empty() && key.empty()) return fail("exec plugin didn't return a token or cert/key pair");
  // A certificate and its key are usable only together. A token may come alone or beside a
  // complete pair.
  if (cert.empty() != key.empty()) return fail("exec plugin returned only certificate or key, not both");
  if (!cert.empty()) {
    // The pair is checked before either half is stored, so an unusable pair is reported here and
    // not later by the TLS connection.
    if (auto ok = CheckKeyPair(cert, key); !ok)
      return fail("failed parsing client key/certificate: " + ok.error().text());
    cfg.TLS.CertData = std::move(cert);
    cfg.TLS.KeyData = std::move(key);
  }
  if (!token.empty()) cfg.BearerToken = std::move(token);
  // Marks the credentials as the plugin's, which is what makes RefreshCredentials run it again.
  cfg.ExecCredentials = true;
  return {};
}

// ---- auth providers ------------------------------------------------------------------------

std::string Get(const std::map<std::string, std::string>& m, const std::string& key) {
  // An absent key reads as empty text, so the providers treat a missing setting and an empty one
  // alike, except where they ask contains().
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// Follows a JSONPath of the simple form "{.a.b.c}" through a parsed YAML/JSON document.
std::optional<std::string> SimpleJSONPath(const YAML::Node& root, const std::string& path) {
  if (path.size() < 3 || path.front() != '{' || path.back() != '}' || path[1] != '.') return std::nullopt;
  // Assigning to a YAML::Node changes the node it refers to, so the walk below works on a clone
  // and leaves `root` intact.
  YAML::Node node = YAML::Clone(root);
  // Drops the leading "{." and the closing "}": "{.a.b}" becomes "a.b", walked as the keys "a" and
  // "b".
  std::string inner = path.substr(2, path.size() - 3);
  size_t start = 0;
  // The "<=" gives a path ending in a dot one more round, where its empty key is refused: "{.a.}"
  // is invalid, not the same as "{.a}".
  while (start <= inner.size()) {
    size_t dot = inner.find('.', start);
    const std::string key = inner.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (key.empty() || !node.IsMap()) return std::nullopt;
    YAML::Node next = node[key];
    if (!next) return std::nullopt;
    node = next;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // Only a scalar can be a token; a path that stops at a map or a list finds nothing.
  if (!node.IsScalar()) return std::nullopt;
  return node.Scalar();
}

Expected<void> GcpProvider(RestConfig& cfg, const AuthProviderConfig& ap, std::chrono::milliseconds timeout) {
  const auto& c = ap.Config;
  const std::string token = Get(c, "access-token");
  const std::string cmd_path = Get(c, "cmd-path");
  if (!token.empty()) {
    const std::string expiry_text = Get(c, "expiry");
    const std::optional<double> expiry = ParseRFC3339(expiry_text);
    // The cached token must be good for more than 10 seconds, so that it does not expire while a
    // request is on its way. A token without a readable expiry is not used.
    if (expiry && *expiry > NowSeconds() + 10) {
      cfg.BearerToken = token;
      return {};
    }
    // With a command the token is simply fetched anew; without one the operator must know why
    // the cached token is not used.
    if (!expiry && !expiry_text.empty() && cmd_path.empty()) {
      return Fail("gcp auth provider: the expiry " + support::GoQuote(expiry_text) +
                  " in the kubeconfig is not an RFC 3339 time");
    }
  }
  if (cmd_path.empty()) {
    return Fail(
        "gcp auth provider: the kubeconfig holds no unexpired access-token and no cmd-path to get one; run "
        "\"gcloud auth login\" and then any kubectl command with this kubeconfig once to refresh it");
  }
  std::vector<std::string> argv;
  // With cmd-args present, cmd-path is one program name and may contain spaces. Without it,
  // cmd-path is a whole command line: "gcloud config" becomes the program "gcloud" with the
  // argument "config".
  if (c.contains("cmd-args")) {
    argv.push_back(cmd_path);
    for (auto& a : SplitFields(Get(c, "cmd-args"))) argv.push_back(std::move(a));
  } else {
    argv = SplitFields(cmd_path);
  }
  // A cmd-path of white space only passes the emptiness test above but splits into nothing, and
  // RunProgram needs at least the program name.
  if (argv.empty()) return Fail("missing access token cmd");
  std::string shown;
  for (size_t i = 0; i < argv.size(); ++i) shown += (i ? " " : "") + argv[i];
  const std::string what = "error executing access token command " + support::GoQuote(shown) + ": err=";
  ProgramRun run = RunProgram(argv, Environment({}), timeout);
  if (run.spawn_errno != 0) return Fail(what + FileErrorText("exec", argv[0], run.spawn_errno));
  if (run.timed_out) return Fail(what + "did not finish within " + DurationText(timeout));
  if (!run.exited) return Fail(what + "signal " + std::to_string(run.signal));
  if (run.exit_code != 0) return Fail(what + "exit status " + std::to_string(run.exit_code));

  const std::string parse_err = "error parsing output for access token command " + support::GoQuote(shown) + ": ";
  YAML::Node out;
  try {
    // JSON output is read by the YAML parser as well, so one parser serves both formats.
    out = YAML::Load(run.stdout_text);
  } catch (const YAML::Exception&) {
    return Fail(parse_err + "the output is neither JSON nor YAML");
  }
  // The default applies only when token-key is absent. One that is present but empty is not a
  // valid path and ends in the error below.
  const std::string token_key = c.contains("token-key") ? Get(c, "token-key") : "{.access_token}";
  auto new_token = SimpleJSONPath(out, token_key);
  if (!new_token || new_token->empty()) return Fail(parse_err + "no token at token-key " + support::GoQuote(token_key));
  cfg.BearerToken = *new_token;
  return {};
}

Expected<void> AzureProvider(RestConfig& cfg, const AuthProviderConfig& ap) {
  const auto& c = ap.Config;
  // These settings are required even when the cached token would still be good.
  if (Get(c, "client-id").empty()) return Fail("client-id is empty");
  if (Get(c, "tenant-id").empty()) return Fail("tenant-id is empty");
  if (Get(c, "apiserver-id").empty()) return Fail("apiserver-id is empty");
  if (const std::string mode = Get(c, "config-mode"); !mode.empty() && mode != "0" && mode != "1") {
    return Fail("config-mode:" + mode + " is not a valid mode");
  }
  const std::string token = Get(c, "access-token");
  const std::string expires_on = Get(c, "expires-on");
  const std::optional<double> expires = ParseUnixSeconds(expires_on);
  // An unreadable expiry is an error of its own, while an empty one goes on to the message about a
  // missing or expired token.
  if (!expires_on.empty() && !expires) {
    return Fail("acquiring a token for authorization header: the azure expires-on " + support::GoQuote(expires_on) +
                " in the kubeconfig is not a time (seconds since 1970)");
  }
  if (!token.empty() && expires && *expires > NowSeconds()) {
    cfg.BearerToken = token;
    return {};
  }
  return Fail(
      "acquiring a token for authorization header: the azure access-token in the kubeconfig is missing or has "
      "expired; run any kubectl command with this kubeconfig once (or \"kubelogin convert-kubeconfig\") to refresh it");
}

Expected<void> OidcProvider(RestConfig& cfg, const AuthProviderConfig& ap) {
  const auto& c = ap.Config;
  if (Get(c, "idp-issuer-url").empty()) return Fail("Must provide idp-issuer-url");
  if (Get(c, "client-id").empty()) return Fail("Must provide client-id");
  const std::string id_token = Get(c, "id-token");
  if (!id_token.empty()) {
    const size_t a = id_token.find('.');
    // A token has exactly three parts, so exactly two dots. Without a first dot the second is not
    // searched for, since a + 1 would wrap round to 0.
    const size_t b = a == std::string::npos ? a : id_token.find('.', a + 1);
    if (b == std::string::npos || id_token.find('.', b + 1) != std::string::npos)
      return Fail("ID Token is not a valid JWT");
    std::string payload = id_token.substr(a + 1, b - a - 1);
    // The payload is base64url without padding, while the decoder is given the standard alphabet:
    // "-" and "_" are mapped to "+" and "/", and a length of 6 is filled up with "==" to 8.
    for (char& ch : payload) {
      if (ch == '-') ch = '+';
      if (ch == '_') ch = '/';
    }
    while (payload.size() % 4 != 0) payload += '=';
    auto decoded = support::Base64Decode(payload);
    if (!decoded) return Fail("ID Token is not a valid JWT");
    simdjson::dom::parser parser;
    simdjson::dom::element claims;
    simdjson::dom::element exp_claim;
    if (parser.parse(*decoded).get(claims) || !claims.is_object() || claims["exp"].get(exp_claim)) {
      return Fail("ID Token is not a valid JWT");
    }
    // A JSON number of any size (1e300 included) reads as a double; it is compared as one.
    double exp = 0;
    if (exp_claim.get(exp)) return Fail("the exp claim of the ID Token is not a time (seconds since 1970)");
    // The same 10 second margin as for gcp. An expired token falls through, and the refresh-token
    // setting then decides only which error is returned.
    if (exp > NowSeconds() + 10) {
      cfg.BearerToken = id_token;
      return {};
    }
  }
  if (Get(c, "refresh-token").empty()) return Fail("No valid id-token, and cannot refresh without refresh-token");
  return Fail(
      "oidc auth provider: the id-token has expired and must be refreshed through the identity provider; run any "
      "kubectl command with this kubeconfig once to refresh it");
}

}  // namespace

// ---- public --------------------------------------------------------------------------------

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      std::chrono::milliseconds timeout, bool pass_stdin) {
  // `argv` must hold at least the program name. A failure to start is reported in spawn_errno, and
  // the exit fields are filled only when the program ended by itself within `timeout`.
  ProgramRun run;
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the program, and out of others started meanwhile.
  // The copy that dup2 makes as descriptor 1 does not carry the flag and so survives the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    run.spawn_errno = errno;
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  // With /dev/null as standard input, a program that tries to read gets end of file at once
  // instead of waiting or taking the caller's input.
  if (!pass_stdin) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args, envp;
  // The arrays point into the strings of `argv` and `env` and end with a null pointer, as exec
  // requires. The casts only satisfy the C signature.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // posix_spawnp searches PATH of this process for a bare name, never a shell.
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  // This process must also close its write end: as long as it held one, the read loop could never
  // see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    run.spawn_errno = rc;
    return run;
  }

  // The steady clock keeps the deadline unaffected by changes to the system time. It covers both
  // the reading and the wait for the exit.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto remaining_ms = [&]() {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // At most one second per poll, so the value fits an int and the deadline is looked at
    // regularly: 30 seconds left gives 1000, 250 ms gives 250, and a passed deadline gives 0.
    return left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1000));
  };
  char buf[65536];
  bool eof = false;
  while (!eof) {
    if (std::chrono::steady_clock::now() >= deadline) {
      run.timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int n = ::poll(&p, 1, remaining_ms());
    if (n < 0 && errno != EINTR) break;
    // A poll that timed out or was interrupted goes back to the deadline test.
    if (n <= 0) continue;
    const ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (got == 0) {
      eof = true;
    } else if (run.stdout_text.size() < kMaxProgramOutput) {
      // Past the limit the output is still read but dropped, since a full pipe would block the
      // program. The test precedes the append, so the text can exceed the limit by less than one
      // buffer.
      run.stdout_text.append(buf, static_cast<size_t>(got));
    }
  }
  ::close(fds[0]);

  int status = 0;
  // A program can close its output and go on running, so its exit is polled every 5 ms under the
  // same deadline instead of being awaited without limit.
  if (!run.timed_out) {
    for (;;) {
      const pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) break;
      if (w < 0 && errno != EINTR) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        run.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (run.timed_out) {
    ::kill(pid, SIGKILL);
    // The killed program must still be reaped or it would stay behind as a zombie; a signal that
    // interrupts the wait only repeats it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return run;
  }
  if (WIFEXITED(status)) {
    run.exited = true;
    run.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
  }
  return run;
}

Expected<void> CheckKeyPair(const std::string& cert_pem, const std::string& key_pem) {
  // In a chain the first certificate is the one compared, so the client's own certificate must
  // come first. Its validity dates are not examined.
  X509Ptr cert = ReadCertificate(cert_pem);
  if (!cert) return Fail("tls: failed to find any PEM data in certificate input");
  PkeyPtr key;
  if (BioPtr b = MemoryBio(key_pem)) key.reset(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!key) return Fail("tls: failed to find any PEM data in key input");
  const bool match = X509_check_private_key(cert.get(), key.get()) == 1;
  ERR_clear_error();
  if (!match) return Fail("tls: private key does not match public key");
  return {};
}

Expected<void> CheckCertificateAuthority(const std::string& pem) {
  // Only the first certificate of a bundle is parsed here.
  if (!ReadCertificate(pem)) return Fail("unable to load root certificates: unable to parse bytes as PEM block");
  return {};
}

Expected<void> ResolveCredentials(RestConfig& cfg, std::chrono::milliseconds program_timeout) {
  // Any plain credential keeps the provider and the plugin from running. A forbidden combination
  // or an unknown provider name still fails.
  const bool has_plain = !cfg.BearerToken.empty() || !cfg.Username.empty() || !cfg.Password.empty();
  if (cfg.Exec && cfg.AuthProvider) return Fail("execProvider and authProvider cannot be used in combination");
  if (cfg.AuthProvider) {
    // A copy, so the provider's settings do not depend on the config that the provider function
    // changes.
    const AuthProviderConfig ap = *cfg.AuthProvider;
    // Starts as success and stays so when plain credentials make the provider unnecessary.
    Expected<void> r;
    if (ap.Name == "gcp") {
      if (!has_plain) r = GcpProvider(cfg, ap, program_timeout);
    } else if (ap.Name == "azure") {
      if (!has_plain) r = AzureProvider(cfg, ap);
    } else if (ap.Name == "oidc") {
      if (!has_plain) r = OidcProvider(cfg, ap);
    } else if (ap.Name == "openstack") {
      return Fail(
          "The openstack auth plugin has been removed.\n"
          "Please use the \"client-keystone-auth\" kubectl/client-go credential plugin instead.\n"
          "See https://github.com/kubernetes/cloud-provider-openstack/blob/master/docs/using-client-keystone-auth.md "
          "for further details");
    } else {
      return Fail("no Auth Provider found for name " + support::GoQuote(ap.Name));
    }
    if (!r) return r;
  }
  if (cfg.Exec && !has_plain) return RunExecPlugin(cfg, program_timeout);
  return {};
}

Expected<bool> RefreshCredentials(RestConfig& cfg, std::chrono::milliseconds program_timeout) {
  if (cfg.ExecCredentials && cfg.Exec) {
    // The plugin runs on a copy with the old credentials cleared. A failure leaves `cfg` usable as
    // it was, and a plugin that now returns only a certificate does not leave the old token in
    // place.
    RestConfig fresh = cfg;
    fresh.BearerToken.clear();
    fresh.TLS.CertData.clear();
    fresh.TLS.KeyData.clear();
    if (auto ok = RunExecPlugin(fresh, program_timeout); !ok) return Fail(ok.error());
    // Compared before the moves below empty `fresh`. The result tells the caller whether there is
    // anything new to try a request with.
    const bool changed = fresh.BearerToken != cfg.BearerToken || fresh.TLS.CertData != cfg.TLS.CertData ||
                         fresh.TLS.KeyData != cfg.TLS.KeyData;
    cfg.BearerToken = std::move(fresh.BearerToken);
    cfg.TLS.CertData = std::move(fresh.TLS.CertData);
    cfg.TLS.KeyData = std::move(fresh.TLS.KeyData);
    return changed;
  }
  if (!cfg.BearerTokenFile.empty()) {
    FileRead r = ReadWholeFile(cfg.BearerTokenFile);
    if (!r.ok) return Fail(r.error);
    // Token files commonly end with a newline, which must not become part of the token.
    std::string token = support::TrimSpace(r.content);
    // An empty file keeps the current token, and an unchanged one reports that nothing is new.
    if (token.empty() || token == cfg.BearerToken) return false;
    cfg.BearerToken = std::move(token);
    return true;
  }
  // Reached when neither a plugin nor a token file supplied the credentials: a fixed token, a
  // password or an auth provider's token is not renewed here.
  return false;
}

}  // namespace vantrell::k8s
