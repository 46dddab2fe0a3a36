// The check that no function references a secret, config map or package outside its own
// namespace, made before anything in the cluster is changed.
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "support/errorlist.h"
#include "support/log.h"
#include "vantrell/fatal.h"
#include "vantrell/vantrell.h"

namespace vantrell::task {

namespace {

// Adds one offending reference of `fn` to `errs`. `what` names the kind of object referenced.
void addForeignReference(support::ErrorList& errs, const v1::Function& fn, std::string_view what,
                         const std::string& name, const std::string& ns) {
  errs.Add(Error(fmt::format("function : {}.{} cannot reference a {} : {} in namespace : {}", fn.Metadata.Name,
                             fn.Metadata.Namespace, what, name, ns)));
}

}  // namespace

void PreUpgradeTaskClient::VerifyFunctionSpecReferences() {
  support::LogInfo("Verifying Function spec references for all functions in the cluster");

  std::optional<v1::FunctionList> fnList;
  Error last;
  for (int attempt = 0; attempt < MaxRetries && !fnList; ++attempt) {
    auto answer = korvaneClient.Functions("")->List(k8s::ListOptions{});
    if (answer) {
      fnList = std::move(*answer);
    } else {
      last = std::move(answer.error());
    }
  }
  if (!fnList) fatal(fmt::format("Error: {} listing functions even after {} retries", last.text(), MaxRetries));

  support::ErrorList errs;
  if (fnList->Items) {
    for (const v1::Function& fn : *fnList->Items) {
      const std::string& fnNs = fn.Metadata.Namespace;
      if (fn.Spec.Secrets) {
        for (const v1::SecretReference& secret : *fn.Spec.Secrets) {
          if (secret.Namespace != fnNs) addForeignReference(errs, fn, "secret", secret.Name, secret.Namespace);
        }
      }
      if (fn.Spec.ConfigMaps) {
        for (const v1::ConfigMapReference& cm : *fn.Spec.ConfigMaps) {
          if (cm.Namespace != fnNs) addForeignReference(errs, fn, "configmap", cm.Name, cm.Namespace);
        }
      }
      const v1::PackageRef& pkg = fn.Spec.Package.PackageRef;
      if (pkg.Namespace != fnNs) addForeignReference(errs, fn, "package", pkg.Name, pkg.Namespace);
    }
  }

  if (errs.empty()) {
    support::LogInfo("Function Spec References verified");
    return;
  }
  support::LogInfo("Installation failed due to the following errors :");
  support::LogInfo("Summary : A function cannot reference secrets, configmaps and packages outside it's own namespace");
  fatal(errs.Text());
}

}  // namespace vantrell::task
