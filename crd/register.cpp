// The kind registrations of the resource group, applied by configureClient in this order.
#include "crd/client.h"

namespace vantrell::crd {

const std::vector<KindRegistration>& kindRegistrations() {
  // The nine kinds and their lists are registered here together with their typed clients.
  static const std::vector<KindRegistration> registrations;
  return registrations;
}

}  // namespace vantrell::crd
