// The one compilation of these records' JSON encoders and decoders.
#include "pkg/apis/v1/types.h"

#include "support/json/decode.h"
#include "support/json/encode.h"

VANTRELL_JSON_INSTANTIATE(vantrell::v1::CanaryConfig);
VANTRELL_JSON_INSTANTIATE(vantrell::v1::CanaryConfigList);
