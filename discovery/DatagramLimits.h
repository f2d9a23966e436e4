#pragma once
// What one discovery datagram may cost the daemon: its size, here. Its XML is held to the shape
// limits of soap/RequestLimits.h by the same reader that checks a request body.
#include <cstddef>

namespace DatagramLimits {

// The largest UDP payload. A datagram is read whole into a buffer one byte larger, kept for the
// listener's life; one that fills that byte was cut and is dropped unparsed (over IPv4 no
// datagram exceeds 65,507 bytes, so none is).
constexpr std::size_t kMaxBytes = 65535;

}  // namespace DatagramLimits
