// The one compilation of these records' JSON encoders and decoders.
#include "k8s/meta.h"

#include "support/json/decode.h"
#include "support/json/encode.h"

VANTRELL_JSON_INSTANTIATE(vantrell::k8s::ObjectMeta);
VANTRELL_JSON_INSTANTIATE(vantrell::k8s::ListMeta);
VANTRELL_JSON_INSTANTIATE(vantrell::k8s::ListOptions);
VANTRELL_JSON_INSTANTIATE(vantrell::k8s::DeleteOptions);
VANTRELL_JSON_INSTANTIATE(vantrell::k8s::Status);
VANTRELL_JSON_INSTANTIATE(vantrell::k8s::WatchEvent);
