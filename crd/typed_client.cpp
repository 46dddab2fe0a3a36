/*
 * Turns list options into the URL query of the typed clients' list and watch requests, leaving out
 * whatever is unset.
 */
#include "crd/typed_client.h"

namespace vantrell::crd {

void AddListOptions(k8s::Request& request, const k8s::ListOptions& options) {
  if (!options.LabelSelector.empty()) request.Param("labelSelector", options.LabelSelector);
  if (!options.FieldSelector.empty()) request.Param("fieldSelector", options.FieldSelector);
  if (options.IncludeUninitialized) request.Param("includeUninitialized", "true");
  if (options.Watch) request.Param("watch", "true");
  if (!options.ResourceVersion.empty()) request.Param("resourceVersion", options.ResourceVersion);
  if (options.TimeoutSeconds) request.Param("timeoutSeconds", std::to_string(*options.TimeoutSeconds));
  // Zero counts as unset here, unlike the optional above: Limit 500 sends limit=500, Limit 0 sends
  // no parameter.
  if (options.Limit != 0) request.Param("limit", std::to_string(options.Limit));
  if (!options.Continue.empty()) request.Param("continue", options.Continue);
}

}  // namespace vantrell::crd
