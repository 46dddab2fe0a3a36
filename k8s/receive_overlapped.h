// Receiving a body on a thread of its own while the caller works on what has arrived.
#pragma once

#include <atomic>
#include <cstddef>

#include "k8s/rest.h"
#include "support/error.h"

namespace vantrell::k8s {

// Sends `request` as Request::Receive does, on a thread of its own, and hands the body to
// `sink` on the calling thread as it arrives (in blocks, a few of them waiting at most), so that
// receiving the next bytes overlaps with what `sink` does with the last. The result is what
// Receive gives, except that a sink returning false ends the call at once without an error.
// Each block is followed by support::kJsonPadding readable bytes (it can be parsed in place).
// `waiting`, when given, is set each time a block is handed over to how many more have arrived
// and wait (how far the sink is behind the transfer).
Expected<void> ReceiveOverlapped(Request& request, const BodySink& sink, std::atomic<size_t>* waiting = nullptr);

}  // namespace vantrell::k8s
