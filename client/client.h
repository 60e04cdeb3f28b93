// A connection to a Gravix server, speaking the protocol from the client's
// side: the handshake, then GET, PUT and PASS commands, one at a time.
//
// One Client belongs to one thread at a time. Every read and write has a
// time limit (ClientOptions::io_timeout), so a silent server never hangs
// the caller. Failures arrive as exceptions (client/clienterror.h):
//   ReplyError      the server answered with a negative reply code; the
//                   connection stays usable for the next command.
//   TransportError  the connection failed or the server broke the protocol;
//                   the Client is closed and every later call throws
//                   TransportError(kClosed).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/clientsocket.h"
#include "client/clienttls.h"
#include "client/requestline.h"
#include "protocol/limits.h"

namespace gravix {

struct ClientOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = kDefaultPortNumber;
  std::chrono::milliseconds connect_timeout{10000};
  // Limit for each single read or write of an item.
  std::chrono::milliseconds io_timeout{30000};
  // A counted string announcing more bytes than this is taken as a broken
  // stream rather than allocated.
  std::size_t max_text_length = 64u * 1024 * 1024;
  // When set, the connection runs inside TLS (the handshake within
  // connect_timeout, the server's certificate checked against `host`).
  std::shared_ptr<ClientTls> tls;
};

// Rows as the server sends them: every value as text, NULL and the empty
// text both as "". Every row has column_count values.
struct ResultSet {
  std::int32_t column_count = 0;
  std::vector<std::vector<std::string>> rows;
};

// A column condition of an open call: column = value.
using Condition = std::pair<std::string, std::string>;

class Client {
 public:
  // Connects within options.connect_timeout, and with options.tls completes
  // the TLS handshake. Throws TransportError (kUnreachable) when the server
  // cannot be reached, as ClientTls::Connect when TLS fails. Nothing of the
  // protocol is sent yet.
  explicit Client(const ClientOptions& options);

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  Client(Client&&) = default;
  Client& operator=(Client&&) = default;

  // Sends the server password and an identification text and reads the
  // verdict. Throws ReplyError (-101, -102) when the server refuses; its
  // message is DescribeHandshakeReply of the code. A connection closed or
  // reset before the verdict is TransportError(kClosed) saying so.
  void Handshake(std::string_view password, std::string_view identification);

  // Sends any GET line and reads its whole reply. `passphrase` must be given
  // exactly when line.ExpectsPassphrase(); otherwise std::invalid_argument.
  // A SUMMARY_FIELD request yields one row of one value, the summary.
  // Throws ReplyError for a negative code, also one that arrives after part
  // of a result stream (a failure on the server while streaming).
  ResultSet Get(const RequestLine& line, const std::optional<std::string>& passphrase = {});

  // As Get for a record request, but hands each row to `sink` as soon as it
  // is complete instead of collecting them; returns the column count (0 for
  // no rows). Rows handed out before a ReplyError stay handed out. When the
  // sink throws mid-stream the exception passes through and the connection
  // is closed, since the rest of the stream was not read.
  std::int32_t GetRows(const RequestLine& line, const std::optional<std::string>& passphrase,
                       const std::function<void(const std::vector<std::string>&)>& sink);

  // The summary text of one experiment (empty when it has none).
  std::string Summary(std::string_view id);
  // Rows of xp_tbl whose status is done.
  ResultSet DoneExperiments();
  // Rows of xp_tbl for one experiment.
  ResultSet Experiment(std::string_view id);
  // Rows of xpmeasure_tbl for one experiment, device and selector. With a
  // passphrase the request is secure and the server decrypts wellmeasure.
  ResultSet Measurements(std::string_view id, std::string_view device, std::string_view selector,
                         const std::optional<std::string>& passphrase = {});
  // Rows of any table matching up to four conditions (OPENCALL0..4).
  // Throws std::invalid_argument for more than four conditions.
  ResultSet Table(std::string_view table, std::string_view count_column,
                  const std::vector<Condition>& conditions);

  // Sets the status of an experiment. Throws ReplyError on refusal.
  void Put(std::string_view id, std::string_view status);
  // Checks an experiment's password; returns normally when it matches and
  // throws ReplyError(-102) when it does not.
  void Pass(std::string_view id, std::string_view password);

  // Lower-level access for callers that compose their own exchanges.
  void SendLine(const RequestLine& line);
  void SendCountedString(std::string_view text);
  std::int32_t ReadInteger();
  // Reads a counted string whose length must not be negative; a negative
  // length is a reply code and is thrown as ReplyError.
  std::string ReadText();

  // Ends the connection; later calls throw TransportError(kClosed).
  void Close() { socket_.Close(); }

 private:
  // Reads a single-item reply: returns on 0, throws ReplyError below 0 and
  // TransportError(kMalformed) above.
  void ReadStatus(std::string_view what);
  // Runs `action`; on TransportError closes the connection before rethrowing,
  // since the position in the stream is then unknown.
  template <typename Action>
  auto Guarded(Action&& action) -> decltype(action());

  ClientOptions options_;
  ClientSocket socket_;
};

}  // namespace gravix
