// The one compilation of these records' JSON encoders and decoders.
#include "k8s/core.h"

#include "support/json/decode.h"
#include "support/json/encode.h"

VANTRELL_JSON_INSTANTIATE(vantrell::k8s::EnvVar);
VANTRELL_JSON_INSTANTIATE(vantrell::k8s::EnvFromSource);
