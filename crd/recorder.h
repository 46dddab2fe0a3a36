// The typed client of Recorder objects ("recorders" on the wire).
#pragma once

#include "crd/typed_client.h"
#include "pkg/apis/v1/types.h"

namespace vantrell::crd {

inline constexpr ResourceNames kRecorderNames{"Recorder", "RecorderList", "recorders"};

// Create posts to the client's own namespace, like every other operation of every client: a
// fixed "default" would put the recorder in the wrong namespace (or have it refused) whenever
// the client was made for another one.

// Create, Delete, Get, List, Update and Watch of Recorder objects in one namespace.
using RecorderInterface = ResourceInterface<v1::Recorder, v1::RecorderList>;

// The implementation of RecorderInterface; KorvaneClient::Recorders hands it out.
using recorderClient = ResourceClient<v1::Recorder, v1::RecorderList, kRecorderNames>;
extern template class ResourceClient<v1::Recorder, v1::RecorderList, kRecorderNames>;

}  // namespace vantrell::crd
