// The discovery documents kubectl and client libraries read before they act.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/emulator/emulator.h"
#include "tests/emulator/resources.h"
#include "tests/emulator/store.h"

namespace vantrell::emulator {

// Versions of `group` served right now: the v1beta1 versions only when `serve_v1beta1`, the
// custom resource group only while one of its CRDs exists. The caller holds the store's lock.
std::vector<std::string> ServedVersions(const Store& store, bool serve_v1beta1, const ApiGroup& group);

Json VersionDocument(bool serve_v1beta1);                // /version
Json CoreVersionsDocument(const std::string& address);  // /api
Json CoreResourcesDocument();                           // /api/v1
Json GroupListDocument(const Store& store, bool serve_v1beta1);  // /apis
Json GroupDocument(const ApiGroup& group, const std::vector<std::string>& versions);
Json ResourceListDocument(const Store& store, const std::string& group,
                          const std::string& version);  // /apis/<group>/<version>

}  // namespace vantrell::emulator
