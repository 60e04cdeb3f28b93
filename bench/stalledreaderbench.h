// One benchmark of the driver: how long a record request waits while
// another client has asked for a large result and reads none of it. Used
// from the driver's main thread.
#pragma once

#include <string>

namespace gravix::bench {

// Connects a client with a small receive buffer to gravixsrv on 127.0.0.1
// `port`, asks for the whole measurement table and reads only its first
// bytes; then times, on a second connection, the EXPERIMENT_RECORD of
// `experimentId`. Returns that time in seconds; the stalled client is
// closed before the function returns. Throws std::runtime_error when a
// connection or the handshake with `password` fails.
double RecordDelayBesideStalledReader(int port, const std::string& password,
                                      const std::string& experimentId);

}  // namespace gravix::bench
