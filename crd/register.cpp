// The kind registrations of the resource group, applied by configureClient in this order.
#include "crd/client.h"

namespace vantrell::crd {

const std::vector<KindRegistration>& kindRegistrations() {
  // Each kind with its list and the list and delete options, which every kind's requests use.
  static const std::vector<KindRegistration> registrations{
      RegisterKind<v1::Function, v1::FunctionList, kFunctionNames>,
      RegisterKind<v1::Environment, v1::EnvironmentList, kEnvironmentNames>,
      RegisterKind<v1::HTTPTrigger, v1::HTTPTriggerList, kHTTPTriggerNames>,
      RegisterKind<v1::KubernetesWatchTrigger, v1::KubernetesWatchTriggerList, kKubernetesWatchTriggerNames>,
      RegisterKind<v1::TimeTrigger, v1::TimeTriggerList, kTimeTriggerNames>,
      RegisterKind<v1::MessageQueueTrigger, v1::MessageQueueTriggerList, kMessageQueueTriggerNames>,
      RegisterKind<v1::Package, v1::PackageList, kPackageNames>,
      RegisterKind<v1::Recorder, v1::RecorderList, kRecorderNames>,
      RegisterKind<v1::CanaryConfig, v1::CanaryConfigList, kCanaryConfigNames>,
  };
  return registrations;
}

}  // namespace vantrell::crd
