// A multi-threaded TCP server: one listener thread per listen address (by
// default every IPv4 and every IPv6 address of the host, two listeners) that
// accepts connections, and one thread per accepted connection
// that runs the connect event, then a command loop that reads lines and hands
// each to the first matching command handler. A thread that has served its
// connection is kept a while for the next one (see ReusableThreads).
//
// Threading: configure the events, the command handlers, DefaultPort and
// ListenAddresses before Activate(); they are read by the server's threads without a lock.
// Activate() and Deactivate() are called from one controlling thread. Each
// TcpConnection is used only by its own connection thread, except Shutdown(),
// which the server may call from the controlling thread.
//
// The pure pieces (line splitting, parameter lookup, and the line reader of
// platform/net/bufferedreader.h) are free of sockets so that tests and fuzzers
// can reach them.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/net/bufferedreader.h"
#include "platform/net/reusablethreads.h"
#include "platform/net/socketerrors.h"
#include "platform/net/transport.h"
#include "platform/posix/uniquefd.h"

namespace gravix {

// Splits the parameter text of a command line at every blank. Empty pieces
// are dropped (runs of blanks act as one separator); pieces are not trimmed,
// so a tab stays part of its piece.
std::vector<std::string> SplitParams(std::string_view text);

// The value of the first parameter that contains "=" and whose text before
// its first "=" equals `name` ignoring ASCII letter case: everything after
// that first "=", unchanged. The empty text when no parameter qualifies.
std::string ParamValue(const std::vector<std::string>& params, std::string_view name);

// Case-insensitive (ASCII) test whether `line` is `command` alone or begins
// with `command` followed by one blank. On a match, *paramText (when given)
// receives everything after that blank (empty for the command alone).
bool MatchCommand(std::string_view line, std::string_view command,
                  std::string_view* paramText = nullptr);

// What the server's admission event keeps for one admitted connection. The
// server destroys it when the connection ends (after its thread ran and its
// descriptor is closed), so an owner that counts connections by their
// tickets never counts one that is gone. Destroyed on any thread.
class AdmissionTicket {
 public:
  virtual ~AdmissionTicket() = default;
  // The connection passed its owner's first stage (say, a handshake). Runs
  // on the connection's thread, when it calls TcpConnection::MarkEstablished.
  virtual void Established() = 0;
  // The server binds the ticket to its connection before the connection's
  // thread starts: from then until Unbind(), the owner may call `close` on
  // any thread to shut the connection down (to make room for another, say).
  // The server calls Unbind() before it closes the descriptor, so `close`
  // never reaches a descriptor that is gone. Neither is called while the
  // owner's own lock is held by the caller.
  virtual void Bind(std::function<void()> close) { (void)close; }
  virtual void Unbind() {}
};

// One client connection as handlers see it. Owned by the server; valid for
// the life of its connection thread.
class TcpConnection final : private ByteSource {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes the descriptor `fd`. Its bytes cross through `transport` (bound
  // to `fd`), or as they are when it is null.
  TcpConnection(int fd, std::string peerIp, std::uint16_t peerPort,
                std::unique_ptr<Transport> transport = nullptr);
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  ~TcpConnection() override;

  // Reads one command line of at most `maxLength` bytes (see
  // BufferedReader::ReadLn).
  std::string ReadLn(std::size_t maxLength = kMaxLineLength) { return reader_.ReadLn(maxLength); }
  // Reads exactly `count` bytes and appends them to `out`.
  void ReadExact(std::size_t count, std::string& out) { reader_.ReadExact(count, out); }

  // Sends all of `bytes` at once (TCP_NODELAY is set, nothing is held back).
  // Throws SocketError when the connection is closed or fails, SocketTimeout
  // when a send limit runs out; after either the connection is closed.
  void Write(std::string_view bytes);
  // Sends the part of `bytes` the socket takes at once, possibly none, and
  // returns its size; never waits. Sends nothing on a transport whose
  // unfinished sends must be retried (TLS). Throws as Write does, also once
  // the send time limit has run out.
  std::size_t TryWrite(std::string_view bytes);

  // False once the peer closed, a socket error or time limit closed the
  // connection, Disconnect() was called, or the server is stopping.
  bool Connected() const;

  // Closes the connection deliberately: both directions are shut down, later
  // reads and writes fail. The descriptor itself is closed by the server
  // when the connection's thread ends.
  void Disconnect();

  // Reads fail with SocketTimeout once `limit` has passed from now, until
  // ClearReadTimeLimit(). The limit covers all reads together, not each one.
  void SetReadTimeLimit(std::chrono::milliseconds limit);
  void ClearReadTimeLimit();

  // A write fails with SocketTimeout when it cannot send any byte for `stall`
  // (progress limit). Zero means no limit, the default.
  void SetSendStallLimit(std::chrono::milliseconds stall);
  // Writes fail with SocketTimeout once `limit` has passed from now, until
  // ClearSendTimeLimit(): a bound for a whole stream of writes.
  void SetSendTimeLimit(std::chrono::milliseconds limit);
  void ClearSendTimeLimit();

  // Tells the connection's admission ticket, if any, that the connection
  // passed its first stage. Connection's thread only.
  void MarkEstablished();

  // Waits for `pause`, or less once the connection is closed meanwhile (by
  // the server's stop, Disconnect() or the peer's close, also of its
  // sending side alone); bytes the peer sends stay unread. Returns true when
  // the whole pause passed with the connection open, false when it ended
  // early. Connection's thread only.
  bool Pause(std::chrono::milliseconds pause);

  // The peer's address in numeric form without brackets ("127.0.0.1",
  // "::1") and its port. Texts that show both use HostPortText.
  const std::string& PeerIp() const { return peerIp_; }
  std::uint16_t PeerPort() const { return peerPort_; }

 private:
  friend class TcpServer;

  std::size_t Read(char* buffer, std::size_t capacity) override;
  // Whether the server's stop closed the connection.
  bool ClosedByServer() const;
  // Marks the connection closed and shuts the socket down in both
  // directions; `byServer` when the server is stopping. The first `reason`
  // given is kept for later errors. Safe from any thread while the
  // descriptor is open.
  void Shutdown(bool byServer, std::string_view reason);
  // Waits until the socket is ready for `events` or `deadline` passes;
  // false on timeout.
  bool WaitReady(short events, std::optional<Clock::time_point> deadline);
  // Throws SocketError: `what`, or when empty, that the connection is
  // no longer open and why. A server stop is reported as such.
  [[noreturn]] void FailClosed(const std::string& what = std::string());

  // Throws SocketError for a send that failed or met the peer's close,
  // after shutting the connection down.
  [[noreturn]] void FailSend(const TransportResult& result);
  // Throws SocketTimeout with `text` after shutting the connection down.
  [[noreturn]] void FailTimedOut(const char* text);

  int fd_;
  std::string peerIp_;
  std::uint16_t peerPort_;
  std::unique_ptr<Transport> transport_;
  BufferedReader reader_;
  mutable std::mutex stateMutex_;
  bool open_ = true;
  bool stopping_ = false;  // set when the server shuts the socket down
  std::string closeReason_;
  std::optional<Clock::time_point> readDeadline_;
  std::chrono::milliseconds sendStall_{0};
  std::optional<Clock::time_point> sendDeadline_;
  // Set by the server before the connection's thread starts; destroyed with
  // the connection, after the descriptor is closed.
  std::unique_ptr<AdmissionTicket> ticket_;
};

// A parsed command line as a command handler receives it.
struct TcpCommand {
  std::string RawLine;              // the line as received, command word included
  std::vector<std::string> Params;  // split parameter text
  TcpConnection& Connection;

  // Parameter lookup by name (see ParamValue).
  std::string Param(std::string_view name) const { return ParamValue(Params, name); }
};

class TcpServer {
 public:
  using ConnectionEvent = std::function<void(TcpConnection&)>;
  using ExceptionEvent = std::function<void(TcpConnection&, const std::exception&)>;
  using ListenExceptionEvent = std::function<void(const std::exception&)>;
  using LineEvent = std::function<void(TcpConnection&, const std::string& line)>;
  using CommandEvent = std::function<void(TcpCommand&)>;
  using TransportFactory = std::function<std::unique_ptr<Transport>(int fd)>;
  using AdmitEvent = std::function<std::unique_ptr<AdmissionTicket>(const std::string& peerIp)>;
  using DescriptorsEvent = std::function<void(int error)>;

  // How long Deactivate() waits for connection threads.
  static constexpr std::chrono::milliseconds kTerminateWaitTime{5000};
  // The listen backlog asked for; the kernel caps it at its somaxconn. A
  // flood of connects must not make honest ones wait for a place in it.
  static constexpr int kListenBacklog = SOMAXCONN;
  // A connection's thread that has served its connection waits this long
  // for the next accepted connection before it ends, and at most this many
  // wait at once: a new connection then costs no thread start. Short, so
  // that a server at rest soon has no thread beyond its listeners.
  static constexpr std::chrono::milliseconds kIdleThreadLinger{200};
  static constexpr std::size_t kMaxIdleThreads = 8;

  TcpServer() = default;
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;
  // Deactivates the server and waits, without a time limit, for every
  // connection to end, since their threads use the events' owner; then ends
  // the threads.
  ~TcpServer();

  // Runs first on each connection's thread. When it throws, the connection
  // is closed and neither OnException nor OnDisconnect runs.
  ConnectionEvent OnConnect;
  // Runs once the command loop of a connection whose OnConnect returned ends.
  ConnectionEvent OnDisconnect;
  // Runs for an error that left the line reader or a handler. Afterwards
  // the loop goes on only when the error was socket-level (SocketError)
  // and the connection is still open; every other error closes it.
  ExceptionEvent OnException;
  // Runs on a listener thread for an error while accepting. This event,
  // OnDescriptorsExhausted, MakeTransport and OnAdmit run on the listener
  // threads, several at once when there are several listen addresses.
  ListenExceptionEvent OnListenException;
  // Runs on a listener thread, instead of OnListenException, when accept
  // fails for want of descriptors (`error` EMFILE or ENFILE). Each listener
  // keeps one spare descriptor for this: it gives it up to accept the next
  // connection and, unless descriptors are free again by then, closes it at
  // once, so that a client is refused, not left hanging in the backlog.
  DescriptorsEvent OnDescriptorsExhausted;
  // Runs for a non-empty line that no command handler matches.
  LineEvent OnNoCommandHandler;

  // When set, makes the transport of each accepted socket (say, TLS); it
  // runs on a listener thread before the connection's thread starts. When
  // it throws, the socket is closed and OnListenException runs. Unset, the
  // bytes cross as they are.
  TransportFactory MakeTransport;

  // When set, decides on a listener thread whether a connection just
  // accepted from `peerIp` is served, before its transport or thread is
  // made: a null ticket closes the socket at once, without a byte sent;
  // otherwise the connection keeps the ticket for its life. When it throws,
  // the socket is closed and OnListenException runs. Unset, every
  // connection is served.
  AdmitEvent OnAdmit;

  // Port used by Activate(); 0 until set.
  int DefaultPort = 0;
  // The numeric addresses Activate() listens on, each on DefaultPort: IPv4
  // ("127.0.0.1", "0.0.0.0" for all) or IPv6 without brackets ("::1", "::"
  // for all, "fe80::1%eth0"). An IPv6 listener never takes IPv4 clients
  // (IPV6_V6ONLY), so "0.0.0.0" and "::" may stand side by side. Empty:
  // every IPv4 and every IPv6 address, and on a host without IPv6 the IPv4
  // ones alone (see SkippedListeners).
  std::vector<std::string> ListenAddresses;
  // The most bytes a command line may hold before its line feed; a longer
  // line ends its connection (LineTooLong). Set before
  // Activate(); connection threads read it.
  std::size_t MaxLineLength = kMaxLineLength;

  // Appends a handler. Handlers are tried in the order added; the first
  // whose command matches the line (see MatchCommand) runs.
  void AddCommandHandler(std::string command, CommandEvent event);

  // Binds every listen address on DefaultPort (backlog kListenBacklog) and
  // starts the listener threads. Throws BindFailed (its Detail() naming the
  // address, the port and the reason) when an address cannot be bound or
  // the port is outside 1-65535, SocketError for other socket failures; the
  // server is then inactive, no listener left open. No effect when already
  // active.
  void Activate();

  // After Activate() with no ListenAddresses: the IPv6 listener left out
  // because the host has no IPv6 (no IPv6 sockets, or no IPv6 address to
  // bind), as "[::]:PORT: reason"; empty otherwise.
  const std::vector<std::string>& SkippedListeners() const { return skipped_; }

  // Closes the listeners, shuts every client socket down (which wakes blocked
  // reads) and waits up to kTerminateWaitTime for the connection threads to
  // finish with their connections; threads waiting for a next connection
  // end. Throws ThreadStopTimeout when some connections are still
  // being served; the server is inactive all the same. No effect when
  // inactive.
  void Deactivate();

  bool Active() const { return active_; }

 private:
  // One accepted connection; `finished` once its thread is done with it.
  struct Slot {
    std::unique_ptr<TcpConnection> connection;
    bool finished = false;
  };
  struct Handler {
    std::string command;
    CommandEvent event;
  };

  // One listening socket and the thread that accepts on it.
  struct Listener {
    UniqueFd fd;
    // Open on /dev/null while active; only the listener's thread uses it.
    UniqueFd spareFd;
    std::thread thread;
  };

  void ListenLoop(Listener& listener);
  // Marks the server stopping, wakes every listener thread, waits for it
  // and closes its sockets. Controlling thread only.
  void StopListeners();
  // Out of descriptors: gives the spare descriptor up to accept the next
  // connection and takes it back. Returns the connection when descriptors
  // were free again by then; otherwise closes it at once and returns -1,
  // as it does when nothing was accepted (a stop) or no spare was held
  // (one is then opened, when it can be).
  int AcceptInPlaceOfSpare(Listener& listener, sockaddr_storage& peer, socklen_t& peerLength);
  // Opens, binds and listens on `address`:DefaultPort. Throws as
  // Activate() does; with `optional`, returns an empty descriptor instead
  // when the host has no IPv6 and records why in skipped_.
  UniqueFd OpenListener(const std::string& address, bool optional);
  // Runs OnDescriptorsExhausted, or OnListenException when it is unset.
  void ReportDescriptorsExhausted(int error);
  void ServeConnection(Slot* slot);
  void CommandLoop(TcpConnection& connection);
  void Dispatch(TcpConnection& connection, const std::string& line);
  // Removes finished slots. REQUIRES: mutex_ held.
  void ReapFinishedLocked();

  std::vector<Handler> handlers_;
  bool active_ = false;
  // While active, one per listening socket. A thread blocked in accept()
  // holds the descriptor of the connection it waits for, so a connection
  // that arrives once descriptors have run out is still served.
  std::vector<std::unique_ptr<Listener>> listeners_;
  std::vector<std::string> skipped_;
  std::mutex mutex_;  // guards slots_, stopping_ and each slot's finished flag
  std::condition_variable slotFinished_;
  std::list<Slot> slots_;
  bool stopping_ = false;
  // Declared last so that its threads are joined first, once every slot
  // has finished and nothing of the server is used any more.
  ReusableThreads threads_{kMaxIdleThreads, kIdleThreadLinger};
};

}  // namespace gravix
