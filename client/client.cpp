/*
 * Speaks the client side of the Gravix protocol over a ClientSocket, with or without TLS. Each
 * command is built as a RequestLine, sent with any counted strings in a single WriteAll, and
 * answered in integer items and counted strings. Guarded wraps socket work so that a
 * TransportError closes the socket, because the position in the stream is then lost. A ReplyError
 * is thrown only after its code item was read in full, so the connection stays aligned. Get
 * collects what GetRows streams, and the named commands differ only in the parameters they place
 * on the line.
 */
#include "client/client.h"

#include <stdexcept>

#include "client/clienterror.h"
#include "client/replycode.h"
#include "protocol/items.h"

namespace gravix {
namespace {

// For example, Param("ID", "XP0001") gives "ID=XP0001". An empty value gives "ID=", the empty form
// used for unused parameters.
std::string Param(std::string_view name, std::string_view value) {
  std::string p(name);
  p += '=';
  p += value;
  return p;
}

}  // namespace

Client::Client(const ClientOptions& options)
    : options_(options),
      socket_(ClientSocket::Connect(options.host, options.port, options.connect_timeout)) {
  socket_.set_io_timeout(options.io_timeout);
  // TLS starts after the TCP connect and before any protocol byte, bounded by connect_timeout.
  if (options.tls) socket_.StartTls(*options.tls, options.host, options.connect_timeout);
}

// Only TransportError closes the socket. A ReplyError or any other exception passes through with
// the connection left open.
template <typename Action>
auto Client::Guarded(Action&& action) -> decltype(action()) {
  try {
    return action();
  } catch (const TransportError&) {
    socket_.Close();
    throw;
  }
}

void Client::SendLine(const RequestLine& line) {
  Guarded([&] { socket_.WriteAll(line.WireText()); });
}

void Client::SendCountedString(std::string_view text) {
  // The length must fit the signed 32-bit count. A longer text is refused before anything is
  // written, so the connection stays usable.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw std::invalid_argument("text too long for a counted string");
  }
  std::string bytes;
  AppendCountedString(bytes, text);
  Guarded([&] { socket_.WriteAll(bytes); });
}

std::int32_t Client::ReadInteger() {
  return Guarded([&] {
    char item[kIntegerItemSize];
    socket_.ReadExact(item, sizeof item);
    return DecodeIntegerItem(std::string_view(item, sizeof item));
  });
}

std::string Client::ReadText() {
  const std::int32_t length = ReadInteger();
  if (length < 0) throw ReplyError(length);
  return Guarded([&] {
    // The check runs inside Guarded, so an oversized length closes the connection; its bytes stay
    // unread and would otherwise be taken for the next reply. For example, with the 64 MiB limit,
    // a length of 100000000 closes the connection.
    if (static_cast<std::size_t>(length) > options_.max_text_length) {
      throw TransportError(TransportFailure::kMalformed,
                           "the server announced a value of " + std::to_string(length) +
                               " bytes, more than the limit of " +
                               std::to_string(options_.max_text_length));
    }
    // A length of 0 gives an empty text and a read of no bytes.
    std::string text(static_cast<std::size_t>(length), '\0');
    socket_.ReadExact(text.data(), text.size());
    return text;
  });
}

void Client::ReadStatus(std::string_view what) {
  const std::int32_t code = ReadInteger();
  if (code < 0) throw ReplyError(code);
  if (code > 0) {
    // Throwing inside Guarded is how a protocol violation also closes the socket.
    Guarded([&] {
      throw TransportError(TransportFailure::kMalformed,
                           "the server answered " + std::string(what) + " with " +
                               std::to_string(code) + ", which is no reply code");
    });
  }
}

void Client::Handshake(std::string_view password, std::string_view identification) {
  std::string bytes;
  AppendCountedString(bytes, password);
  AppendCountedString(bytes, identification);
  try {
    // Both texts go out in one write so the server sees them together.
    Guarded([&] { socket_.WriteAll(bytes); });
    ReadStatus("the handshake");
  } catch (const ReplyError& e) {
    // The code is kept and the message is replaced with the handshake's own wording.
    throw ReplyError(e.code(), DescribeHandshakeReply(e.code()));
  } catch (const TransportError& e) {
    // Other failure kinds pass unchanged; only kClosed is reworded.
    if (e.failure() != TransportFailure::kClosed) throw;
    // A server at its connection limit closes a new connection at once, so
    // a close or reset here says more than "the connection failed".
    throw TransportError(TransportFailure::kClosed,
                         "the server closed the connection before answering the handshake (a "
                         "server at its connection limit does so)");
  }
}

std::int32_t Client::GetRows(const RequestLine& line, const std::optional<std::string>& passphrase,
                             const std::function<void(const std::vector<std::string>&)>& sink) {
  // Checked before anything is sent, so a mismatch leaves the connection untouched.
  if (line.ExpectsPassphrase() != passphrase.has_value()) {
    throw std::invalid_argument(line.ExpectsPassphrase()
                                    ? "a secure request (PW=YES) needs a passphrase"
                                    : "a passphrase is sent only with a secure request (PW=YES)");
  }
  // The passphrase follows the line as a counted string in the same write.
  std::string bytes = line.WireText();
  if (passphrase) {
    AppendCountedString(bytes, *passphrase);
  }
  Guarded([&] { socket_.WriteAll(bytes); });

  // A summary reply is a status item followed by one counted string. The 1 returned is its column
  // count.
  if (line.IsSummaryRequest()) {
    ReadStatus("a summary request");
    sink({ReadText()});  // the whole reply is read: a throwing sink leaves no bytes behind
    return 1;
  }
  // A record reply is a row count, then a column count (only when there are rows), then rows ×
  // columns counted strings, row by row. For example, rows = 2 and columns = 3 is followed by six
  // texts. A negative value in either count is a reply code.
  const std::int32_t rows = ReadInteger();
  if (rows < 0) throw ReplyError(rows);
  if (rows == 0) return 0;
  const std::int32_t columns = ReadInteger();
  if (columns < 0) throw ReplyError(columns);
  // Rows with no columns would be handed out without a single read, so the reply is treated as a
  // broken stream and the connection is closed.
  if (columns == 0) {
    Guarded([&] {
      throw TransportError(TransportFailure::kMalformed,
                           "the server announced " + std::to_string(rows) + " rows of no column");
    });
  }
  // One row buffer is reused for every row, so a sink must copy whatever it keeps.
  std::vector<std::string> row(static_cast<std::size_t>(columns));
  for (std::int32_t r = 0; r < rows; ++r) {
    // A ReplyError raised mid-row by ReadText leaves the earlier rows already handed to the sink.
    for (std::string& value : row) value = ReadText();
    try {
      sink(row);
    } catch (...) {
      // The rest of the stream is still on its way; the connection cannot
      // carry another command.
      socket_.Close();
      throw;
    }
  }
  return columns;
}

ResultSet Client::Get(const RequestLine& line, const std::optional<std::string>& passphrase) {
  ResultSet result;
  result.column_count = GetRows(
      line, passphrase, [&](const std::vector<std::string>& row) { result.rows.push_back(row); });
  return result;
}

std::string Client::Summary(std::string_view id) {
  ResultSet result = Get(
      RequestLine("GET", {"DBAPI=SUMMARY_FIELD", Param("ID", id), "TBL=", "COUNTFLD=", "KEY="}));
  // A summary request always yields one row of one value, so both at calls find an element.
  return result.rows.at(0).at(0);
}

ResultSet Client::DoneExperiments() {
  return Get(
      RequestLine("GET", {"DBAPI=EXPERIMENTS_DONE_RECORDS", "ID=", "TBL=", "COUNTFLD=", "KEY="}));
}

ResultSet Client::Experiment(std::string_view id) {
  return Get(RequestLine(
      "GET", {"DBAPI=EXPERIMENT_RECORD", Param("ID", id), "TBL=", "COUNTFLD=", "KEY="}));
}

ResultSet Client::Measurements(std::string_view id, std::string_view device,
                               std::string_view selector,
                               const std::optional<std::string>& passphrase) {
  return Get(
      RequestLine("GET", {"DBAPI=MEASUREMENT_RECORDS", Param("ID", id), Param("XTRA1", device),
                          Param("XTRA2", selector), passphrase ? "PW=YES" : "PW="}),
      passphrase);
}

ResultSet Client::Table(std::string_view table, std::string_view count_column,
                        const std::vector<Condition>& conditions) {
  // Condition i uses the i-th key and value names. For example, {("a","1"),("b","2")} adds KEY=a
  // CONDITION=1 KEY1=b CONDITION1=2 after DBAPI=OPENCALL2, TBL and COUNTFLD.
  static constexpr const char* kKeys[] = {"KEY", "KEY1", "KEY2", "KEY3"};
  static constexpr const char* kValues[] = {"CONDITION", "CONDITION1", "CONDITION2", "CONDITION3"};
  // Checked before the loop indexes the four-entry arrays.
  if (conditions.size() > 4) throw std::invalid_argument("at most four conditions");
  std::vector<std::string> params{"DBAPI=OPENCALL" + std::to_string(conditions.size()),
                                  Param("TBL", table), Param("COUNTFLD", count_column)};
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    params.push_back(Param(kKeys[i], conditions[i].first));
    params.push_back(Param(kValues[i], conditions[i].second));
  }
  // The server wants five parameters on every GET; empty ones fill the gap.
  if (conditions.empty()) {
    params.push_back("KEY=");
    params.push_back("CONDITION=");
  }
  return Get(RequestLine("GET", std::move(params)));
}

void Client::Put(std::string_view id, std::string_view status) {
  SendLine(RequestLine("PUT",
                       {"DBAPI=UPDATE_STATUS", Param("ID", id), Param("XTRA1", status), "XTRA2="}));
  ReadStatus("PUT");
}

void Client::Pass(std::string_view id, std::string_view password) {
  RequestLine line("PASS", {Param("ID", id)});
  std::string bytes = line.WireText();
  // The server reads the password only once it has an ID; sending it
  // otherwise would leave bytes it takes for the next command line.
  if (!id.empty()) {
    AppendCountedString(bytes, password);
  }
  Guarded([&] { socket_.WriteAll(bytes); });
  ReadStatus("PASS");
}

}  // namespace gravix
