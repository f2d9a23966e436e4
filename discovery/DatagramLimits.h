#pragma once
// What one discovery datagram may cost the daemon: its size and the length of its namespace
// URIs, here. Its XML is held to the shape limits of soap/RequestLimits.h by the same reader
// that checks a request body.
#include <cstddef>

namespace DatagramLimits {

// The largest UDP payload. A datagram is read whole into a buffer one byte larger, kept for the
// listener's life; one that fills that byte was cut and is dropped unparsed (over IPv4 no
// datagram exceeds 65,507 bytes, so none is).
constexpr std::size_t kMaxBytes = 65535;
// Longest namespace URI a datagram may declare, as the reader decodes it. The runtime writes
// each qualified name of a list (the Types of a Probe, a Hello, a ProbeMatch) that is in a
// namespace it does not know as that namespace's URI and the local name, so a list of short
// names multiplies the URI: one datagram of 8,000 names in the namespace of a URI of 30,000
// bytes cost it a second and a gigabyte. At this cap such a datagram costs it about 20 ms and
// 8 MB; the URIs in use in discovery are about 40 to 60 bytes long.
constexpr std::size_t kMaxNamespaceBytes = 256;

}  // namespace DatagramLimits
