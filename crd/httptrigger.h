// The typed client of HTTPTrigger objects ("httptriggers" on the wire).
#pragma once

#include "crd/typed_client.h"
#include "pkg/apis/v1/types.h"

namespace vantrell::crd {

inline constexpr ResourceNames kHTTPTriggerNames{"HTTPTrigger", "HTTPTriggerList", "httptriggers"};

// Create, Delete, Get, List, Update and Watch of HTTPTrigger objects in one namespace.
using HTTPTriggerInterface = ResourceInterface<v1::HTTPTrigger, v1::HTTPTriggerList>;

// The implementation of HTTPTriggerInterface; KorvaneClient::HTTPTriggers hands it out.
using httpTriggerClient = ResourceClient<v1::HTTPTrigger, v1::HTTPTriggerList, kHTTPTriggerNames>;
extern template class ResourceClient<v1::HTTPTrigger, v1::HTTPTriggerList, kHTTPTriggerNames>;

}  // namespace vantrell::crd
