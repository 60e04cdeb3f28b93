// The TLS rows of the benchmark driver: EXPERIMENT_RECORD on one TLS
// connection beside the same on the plain port, and new connections per
// second (TCP connect, TLS handshake with session resumption, the server's
// password handshake) beside plain ones. Used from the driver's main thread.
#pragma once

#include <string>

#include "bench/benchreport.h"

namespace gravix::bench {

struct TlsBenchPort {
  int port = 0;
  std::string caFile;  // the self-signed certificate the port presents
};

// Makes a self-signed certificate for 127.0.0.1 in `folder` with the openssl
// program, and a settings file there that opens a TLS port with it; points
// GRAVIX_CONFIG at that file, so that a gravixsrv started afterwards by this
// process serves the port. Throws std::runtime_error when openssl fails.
TlsBenchPort PrepareTlsPort(const std::string& folder);

// Measures on the running server (plain `port`, TLS `tls`) in `rounds`
// alternating rounds of `requests` requests or connections each, the best
// round counting, and adds the figures to `report`.
void AddTlsFigures(BenchReport& report, int port, const TlsBenchPort& tls,
                   const std::string& password, int rounds, int requests);

}  // namespace gravix::bench
