// One benchmark of the driver: how long a record request waits while
// another client has asked for a large result and reads none of it. Used
// from the driver's main thread.
#pragma once

#include <string>

namespace gravix::bench {

// How long a record request waits beside a client that reads nothing of a
// large result: sent as that result's first bytes arrive (its read may still
// be going on), and sent once the first request was answered, so that the
// read is surely over.
struct StalledReaderDelays {
  double whileRead = 0;  // seconds
  double afterRead = 0;  // seconds
};

// Connects a client with a small receive buffer to gravixsrv on 127.0.0.1
// `port`, asks for the whole measurement table and reads only its first
// bytes; then times, on a second connection, the EXPERIMENT_RECORD of
// `experimentId`, twice in a row. The stalled client is closed before the
// function returns. Throws std::runtime_error when a connection or the
// handshake with `password` fails.
StalledReaderDelays RecordDelayBesideStalledReader(int port, const std::string& password,
                                                   const std::string& experimentId);

}  // namespace gravix::bench
