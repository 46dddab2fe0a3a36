// Uses the installed library as a user of the resource model and the typed clients would:
// decode a function, validate it, copy it, write it back, and try to build the clients.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/info.h"
#include "crd/client.h"
#include "pkg/apis/v1/types.h"
#include "pkg/apis/v1/validation.h"
#include "support/json/encode.h"
#include "support/json/fields.h"

int main() {
  using namespace vantrell;
  auto fn = support::DecodeJson<v1::Function>(
      R"({"apiVersion":"korvane.io/v1","kind":"Function","metadata":{"name":"Bad_Name","namespace":"shop"},)"
      R"("spec":{"environment":{"name":"nodejs","namespace":"shop"}}})");
  if (!fn) {
    std::printf("decode: %s\n", fn.error().message.c_str());
    return 1;
  }
  v1::Function copy = v1::DeepCopy(*fn);
  copy.Metadata.Name = "good-name";
  std::printf("original: %s\n", fn->Metadata.Name.c_str());
  auto bad = v1::Validate(*fn);
  std::printf("faults: %zu\n", bad ? bad->size() : size_t{0});
  auto good = v1::Validate(copy);
  std::printf("copy faults: %zu\n", good ? good->size() : size_t{0});
  std::printf("json: %s\n", support::EncodeJson(copy).c_str());
  // No KUBECONFIG and not in a pod: the clients cannot be made, and say why.
  unsetenv("KUBECONFIG");
  unsetenv("KUBERNETES_SERVICE_HOST");
  auto clients = crd::MakeKorvaneClient();
  std::printf("clients: %s\n", clients ? "made" : clients.error().message.c_str());
  std::printf("meta: %s\n", common::BuildMeta{.Version = std::string(common::Version)}.String().c_str());
  return 0;
}
