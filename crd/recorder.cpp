#include "crd/recorder.h"

namespace vantrell::crd {

// The one instantiation of the Recorder client, compiled here rather than in every user.
template class ResourceClient<v1::Recorder, v1::RecorderList, kRecorderNames>;

}  // namespace vantrell::crd
