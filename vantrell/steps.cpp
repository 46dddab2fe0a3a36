// Placeholders of the pre-upgrade steps until they arrive in verify.cpp and migrate.cpp.
#include "vantrell/vantrell.h"

namespace vantrell::task {

void PreUpgradeTaskClient::VerifyFunctionSpecReferences() {
  // Added with the listing of functions and packages.
}

void PreUpgradeTaskClient::RemoveClusterAdminRolesForKorvaneSAs() {
  // Added with the listing of functions and packages.
}

void PreUpgradeTaskClient::SetupRoleBindings() {
  // Added with the listing of functions and packages.
}

}  // namespace vantrell::task
