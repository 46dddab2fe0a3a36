// The kubeconfig loader on any file content. Property: no secret of the file appears in an
// error text. A secret is the value of a credential key (token, password, key data, the
// tokens of auth providers, the values of exec env entries) that starts with "s3cr3t"; a
// secret that also occurs in a key or a non-secret value of the file (a user named after
// it, say) is not counted, as the error may rightly name that.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "k8s/config.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

const std::set<std::string> kSecretKeys = {"token",         "password",     "client-key-data", "id-token",
                                           "refresh-token", "access-token", "client-secret",   "value"};

void Collect(const YAML::Node& n, bool secret, std::vector<std::string>& secrets, std::vector<std::string>& plain,
             int depth) {
  if (depth > 64) return;
  if (n.IsScalar()) {
    (secret ? secrets : plain).push_back(n.Scalar());
  } else if (n.IsSequence()) {
    for (const auto& item : n) Collect(item, false, secrets, plain, depth + 1);
  } else if (n.IsMap()) {
    for (const auto& kv : n) {
      const std::string key = kv.first.IsScalar() ? kv.first.Scalar() : std::string();
      Collect(kv.first, false, secrets, plain, depth + 1);
      Collect(kv.second, kSecretKeys.contains(key), secrets, plain, depth + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The content lives in memory, named by a path that the loader opens like any file.
  static const int fd = ::memfd_create("kubeconfig", 0);
  if (fd < 0) return 0;
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto cfg = vantrell::k8s::LoadKubeconfig(path);
  if (cfg) return 0;
  const std::string& text = cfg.error().text();

  std::vector<std::string> secrets, plain;
  try {
    // One document, as the loader reads it (yaml-cpp's LoadAll can loop on broken input).
    Collect(YAML::Load(std::string(reinterpret_cast<const char*>(data), size)), false, secrets, plain, 0);
  } catch (const YAML::Exception&) {
    return 0;  // the loader's own parse failed too: its text shows no value
  }
  for (const std::string& s : secrets) {
    if (s.rfind("s3cr3t", 0) != 0) continue;
    bool named_elsewhere = false;
    for (const std::string& p : plain) named_elsewhere = named_elsewhere || p.find(s) != std::string::npos;
    if (named_elsewhere) continue;
    FUZZ_CHECK(text.find(s) == std::string::npos, text + "\nsecret: " + s);
  }
  return 0;
}
