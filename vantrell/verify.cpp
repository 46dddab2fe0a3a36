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

  // The functions are checked as they stream in, keeping only the offending references; only
  // a list that arrived whole counts: an attempt that fails part-way is dropped with all it
  // found, and the next one starts from the beginning.
  std::optional<support::ErrorList> checked;
  Error last;
  for (int attempt = 0; attempt < MaxRetries && !checked; ++attempt) {
    support::ErrorList errs;
    // Each function holds only what the check reads; it is read with every check a whole one
    // gets, so that a list fails here exactly where it would fail whole.
    auto answer = korvaneClient.Functions("")->ListEachKept(k8s::ListOptions{}, [&errs](const v1::Function& fn) {
      common::ForEachForeignReference(fn, fn.Metadata.Namespace, [&](const common::ForeignReference& ref) {
        errs.Add(Error(common::ForeignReferenceMessage(fn.Metadata.Name, fn.Metadata.Namespace, ref)));
      });
    });
    if (answer) {
      checked = std::move(errs);
    } else {
      last = std::move(answer.error());
    }
  }
  if (!checked) fatal(fmt::format("Error: {} listing functions even after {} retries", last.text(), MaxRetries));

  const support::ErrorList& errs = *checked;
  if (errs.empty()) {
    support::LogInfo("Function Spec References verified");
    return;
  }
  support::LogInfo("Installation failed due to the following errors :");
  support::LogInfo("Summary : A function cannot reference secrets, configmaps and packages outside it's own namespace");
  fatal(errs.Text());
}

}  // namespace vantrell::task
