// Credentials that are not plain values in the configuration: exec credential plugins and the
// auth-provider entries. They are resolved once, when a client is built, into a bearer token or
// a client certificate and key kept in the RestConfig. No error text made here ever contains a
// credential or a plugin's output.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "k8s/config.h"
#include "support/error.h"

namespace vantrell::k8s {

// How long a credential program (exec plugin, gcp cmd-path) may run before it is killed.
inline constexpr std::chrono::seconds kCredentialProgramTimeout{60};

// Runs the exec plugin or the auth provider of `cfg`, if any, and stores the credentials it
// yields in `cfg` (BearerToken, or TLS.CertData and TLS.KeyData). A configured token or basic
// credentials take precedence: the plugin is then not run. Errors of the exec plugin read
// "getting credentials: <cause>"; an auth provider that needs a refresh we do not perform says
// what to run instead.
Expected<void> ResolveCredentials(RestConfig& cfg,
                                  std::chrono::milliseconds program_timeout = kCredentialProgramTimeout);

// After the server refused the credentials (401): fetches them anew where they can change, by
// running the exec plugin again (when it gave them) or reading BearerTokenFile again. Returns
// true when `cfg` now holds credentials different from before, false when there was nothing to
// fetch or the same came back, or the error of fetching them.
Expected<bool> RefreshCredentials(RestConfig& cfg,
                                  std::chrono::milliseconds program_timeout = kCredentialProgramTimeout);

// Checks that `cert_pem` and `key_pem` are a certificate and its private key in PEM form.
// Errors are texts like "tls: failed to find any PEM data in certificate input".
Expected<void> CheckKeyPair(const std::string& cert_pem, const std::string& key_pem);

// Checks that `pem` holds at least one certificate.
Expected<void> CheckCertificateAuthority(const std::string& pem);

// The result of running a program without a shell.
struct ProgramRun {
  int spawn_errno = 0;     // non-zero when the program could not be started
  bool timed_out = false;  // killed at the deadline
  bool exited = false;     // ended with an exit status (else by a signal)
  int exit_code = 0;
  int signal = 0;
  std::string stdout_text;  // everything it wrote to standard output
};

// Starts argv[0] (looked up in PATH when it has no "/") with `argv` and `env` (NAME=value
// entries, the whole environment), standard error shared with this process, standard input
// from /dev/null unless `pass_stdin`, and waits for it at most `timeout`.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      std::chrono::milliseconds timeout, bool pass_stdin = false);

}  // namespace vantrell::k8s
