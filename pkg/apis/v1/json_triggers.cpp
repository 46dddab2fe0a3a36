// The one compilation of these records' JSON encoders and decoders.
#include "pkg/apis/v1/types.h"

#include "support/json/decode.h"
#include "support/json/encode.h"

// Pairs with the VANTRELL_JSON_EXTERN lines of types.h for the four trigger kinds; a kind and its
// list are separate types, so each needs its own line here as well.
VANTRELL_JSON_INSTANTIATE(vantrell::v1::HTTPTrigger);
VANTRELL_JSON_INSTANTIATE(vantrell::v1::HTTPTriggerList);
VANTRELL_JSON_INSTANTIATE(vantrell::v1::KubernetesWatchTrigger);
VANTRELL_JSON_INSTANTIATE(vantrell::v1::KubernetesWatchTriggerList);
VANTRELL_JSON_INSTANTIATE(vantrell::v1::TimeTrigger);
VANTRELL_JSON_INSTANTIATE(vantrell::v1::TimeTriggerList);
VANTRELL_JSON_INSTANTIATE(vantrell::v1::MessageQueueTrigger);
VANTRELL_JSON_INSTANTIATE(vantrell::v1::MessageQueueTriggerList);
