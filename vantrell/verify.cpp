// The check that no function references a secret, config map or package outside its own
// namespace, made before anything in the cluster is changed.
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/references.h"
#include "support/errorlist.h"
#include "support/log.h"
#include "vantrell/fatal.h"
#include "vantrell/vantrell.h"

namespace vantrell::task {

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
      common::ForEachForeignReference(fn, fn.Metadata.Namespace, [&](const common::ForeignReference& ref) {
        errs.Add(Error(common::ForeignReferenceMessage(fn.Metadata.Name, fn.Metadata.Namespace, ref)));
      });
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
