/*
 * Builds a TLS port for the benchmark and measures it against the plain port. PrepareTlsPort must
 * run before the server starts. It makes a self-signed certificate and key with the openssl
 * program, writes a settings file naming the port, certificate and key, and exports GRAVIX_CONFIG
 * so the server finds that file. AddTlsFigures then builds one ClientTls context from that
 * certificate and shares it across every TLS connection, so later handshakes can resume a session.
 * It reports the best record rate and connection rate seen over the rounds, and how many TLS
 * handshakes resumed.
 */
#include "bench/tlsbench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "bench/benchserver.h"
#include "client/client.h"

namespace gravix::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

ClientOptions Options(int port, std::shared_ptr<ClientTls> tls) {
  ClientOptions options;
  options.port = static_cast<std::uint16_t>(port);
  options.io_timeout = std::chrono::seconds(120);
  options.tls = std::move(tls);
  return options;
}

// EXPERIMENT_RECORD `requests` times on one connection; requests per second.
double RecordRate(const ClientOptions& options, const std::string& password, int requests) {
  Client client(options);
  client.Handshake(password, "gravix-bench tls");
  const auto start = Clock::now();
  for (int k = 0; k < requests; ++k) {
    char id[16];
    // Cycles through 1000 ids, one per request. For example, k = 1234 gives 1234 % 1000 + 1 = 235,
    // which formats as "XP0235". A missing row throws, so an empty answer is never counted as a
    // fast one.
    std::snprintf(id, sizeof id, "XP%04d", k % 1000 + 1);
    if (client.Experiment(id).rows.size() != 1) {
      throw std::runtime_error(std::string("EXPERIMENT_RECORD found no row for ") + id);
    }
  }
  // The rate covers only the requests; the connection and the handshake happen before `start`.
  return requests / Seconds(Clock::now() - start);
}

// `count` new connections, each through the password handshake and closed;
// connections per second.
double ConnectRate(const ClientOptions& options, const std::string& password, int count) {
  const auto start = Clock::now();
  for (int k = 0; k < count; ++k) {
    Client client(options);
    client.Handshake(password, "gravix-bench connect");
  }
  return count / Seconds(Clock::now() - start);
}

}  // namespace

TlsBenchPort PrepareTlsPort(const std::string& folder) {
  TlsBenchPort tls;
  tls.port = FindFreePort();
  tls.caFile = folder + "/tls-server.crt";
  const std::string key = folder + "/tls-server.key";
  if (RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                  "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", tls.caFile, "-days",
                  "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                 "/dev/null") != 0) {
    throw std::runtime_error("openssl could not make the benchmark's certificate");
  }
  const std::string config = folder + "/gravix.conf";
  // A temporary stream writes and closes the file within this statement, so the file is complete
  // before GRAVIX_CONFIG points at it.
  std::ofstream(config) << "[tls]\nport = " << tls.port << "\ncertificate = " << tls.caFile
                        << "\nkey = " << key << "\n";
  ::setenv("GRAVIX_CONFIG", config.c_str(), 1);
  return tls;
}

void AddTlsFigures(BenchReport& report, int port, const TlsBenchPort& tls,
                   const std::string& password, int rounds, int requests) {
  // This one context serves every TLS connection below, so its resumed-handshake count covers them
  // all.
  const std::shared_ptr<ClientTls> context = ClientTls::Create(tls.caFile);
  const ClientOptions plain = Options(port, nullptr);
  const ClientOptions secure = Options(tls.port, context);
  double plainRecords = 0, tlsRecords = 0, plainConnects = 0, tlsConnects = 0;
  // Connections per round are a quarter of the requests, but never fewer than 10. For example,
  // requests = 200 gives 50, and requests = 20 gives 10.
  const int connects = std::max(10, requests / 4);
  for (int r = 0; r < rounds; ++r) {
    // Each round runs plain and TLS back to back, and only the highest rate of each kind is kept.
    plainRecords = std::max(plainRecords, RecordRate(plain, password, requests));
    tlsRecords = std::max(tlsRecords, RecordRate(secure, password, requests));
    plainConnects = std::max(plainConnects, ConnectRate(plain, password, connects));
    tlsConnects = std::max(tlsConnects, ConnectRate(secure, password, connects));
  }
  // Expected TLS handshakes: in each round, one per ConnectRate connection plus the one RecordRate
  // connection. For example, rounds = 3 and connects = 50 gives 3 × 51 = 153.
  const long handshakes = static_cast<long>(rounds) * (connects + 1);
  report.Add({"experiment_record_1conn_tls", "5. EXPERIMENT_RECORD over TLS, 1 connection",
              tlsRecords, "req/s", plainRecords, "plain port, 1 connection"});
  report.Add({"tls_connect_resumed",
              "5. new connection + TLS handshake (resumed) + server handshake", tlsConnects,
              "conn/s", plainConnects, "plain connection + server handshake"});
  report.AddNote("TLS: " + std::to_string(context->ResumedHandshakes()) + " of " +
                 std::to_string(handshakes) + " TLS handshakes resumed a session.");
}

}  // namespace gravix::bench
