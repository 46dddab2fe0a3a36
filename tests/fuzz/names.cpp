// Kubernetes' naming rules and the model's reference checks on any text. Properties: the rules
// agree with each other where they must (a DNS-1123 label is also a subdomain, a qualified
// name and a label value), every refusal has a message, and the checks terminate on any input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "k8s/naming.h"
#include "pkg/apis/v1/validation.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrell;
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const auto label = k8s::IsDNS1123Label(value);
  const auto subdomain = k8s::IsDNS1123Subdomain(value);
  const auto qualified = k8s::IsQualifiedName(value);
  const auto label_value = k8s::IsValidLabelValue(value);
  if (label.empty()) {
    FUZZ_CHECK(subdomain.empty() && qualified.empty() && label_value.empty(), std::string(value));
  }
  for (const auto* list : {&label, &subdomain, &qualified, &label_value}) {
    for (const std::string& m : *list) FUZZ_CHECK(!m.empty(), std::string(value));
  }
  (void)v1::ValidateKubeName("Function.Name", value);
  (void)v1::ValidateKubeReference("SecretReference", value, value);
  (void)v1::IsValidKafkaTopic(value);
  (void)v1::IsValidCronSpec(value);
  return 0;
}
