// The service module TGravix: owns the cipher, the exception log and the TCP
// server, and everything the connection threads share: the database path,
// the settings, the passphrases, the debug flag, two locks and the context
// of the command handlers with their four query sections.
//
// Threading: the constructor runs on the main thread before any connection
// thread exists; every field it sets is const or private and only read
// afterwards, without a lock. ServiceStart/Stop/Shutdown run on the
// controlling thread. The event handlers run on the TCP server's threads,
// which reach the module through the handlers bound to it. The sections
// are plain members that live as long as the module; no thread ever takes
// one it already holds. Lock order: a query section (of the command
// context) may be held while CipherSection or LogSection is taken;
// CipherSection and LogSection are never held together, and no query
// section is taken while either of them is held.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/blowfish.h"
#include "common/daemonconfig.h"
#include "common/passphrasekey.h"
#include "common/serversettings.h"
#include "common/servicelocations.h"
#include "common/servicename.h"
#include "platform/host/eventlog.h"
#include "platform/host/exceptionlog.h"
#include "platform/net/tcpserver.h"
#include "platform/net/tlscontext.h"
#include "platform/posix/mutex.h"
#include "platform/service/serviceapp.h"
#include "server/commandcontext.h"
#include "server/connectionadmission.h"
#include "server/descriptorshortage.h"
#include "server/guessinglimiter.h"
#include "server/handshake.h"
#include "server/metricsendpoint.h"
#include "server/recentevents.h"
#include "server/serverlimits.h"
#include "server/servermetrics.h"
#include "server/statuspage.h"

namespace gravix {

inline constexpr const char* kServiceDisplayName = "Vexalin C Network Server";
inline constexpr const char* kServiceDescription =
    "Quenda Lab Network - Vexalin C Edition:  TCP/IP network server";

}  // namespace gravix

// What the creator of a module chooses beyond the program folder; the
// defaults are the service's own. Tests shorten the limits and hook the
// record query here, as the module is created, before any request runs.
struct TGravixOptions {
  // The limits of a record query's writes to a client.
  gravix::RecordStreamLimits recordStreamLimits;
  // The limits against hostile or broken clients.
  gravix::ServerLimits limits;
  // When set, runs between the two passes of a record query (after the row
  // count is known, before the rows are read again), on the request's thread.
  std::function<void()> recordQueryBetweenPasses;
  // When set, the debug log's file (empty: none) instead of the one the
  // constructor fixes from the settings.
  std::optional<std::string> debugFileName;
};

class TGravix : public gravix::ServiceModule,
                public gravix::ServiceLog,
                public gravix::PassphraseCipher {
 public:
  // Creates the module: joins the experiment passphrase, points the
  // exception log at "NetException.txt" in the log folder (LogFolder),
  // locates the database, reads the settings (defaults and
  // SettingsLoadFailed when they cannot be read), decrypts the stored
  // password and fixes DebugOn and DebugFileName. Never throws: a failure is
  // written to the event log ("Error starting Gravix") and sets StartFailed.
  // `programFolder` (with trailing "/") defaults to the running program's.
  explicit TGravix(std::string programFolder = {}, TGravixOptions options = {});
  // Ends the TCP server's connection threads before any member goes.
  ~TGravix() override;
  TGravix(const TGravix&) = delete;
  TGravix& operator=(const TGravix&) = delete;

  // Converts Settings.Port (a text that does not convert throws
  // gravix::EConvertError out of here) and activates the TCP server on it.
  // `started` is false when StartFailed is set or the server cannot be
  // activated; the reason is written to the event log. Once started, checks
  // that the database and its folder are writable (CheckDatabaseWritable).
  void ServiceStart(bool& started) override;
  // Interrupts every running database statement (the requests answer
  // -201), then deactivates the TCP server (waits up to 5000 ms for
  // connection threads; throws ThreadStopTimeout when they do not
  // end). A request still waiting for a section finds its connection closed
  // and gives up before it touches the database. `stopped` stays true.
  void ServiceStop(bool& stopped) override;
  void ServiceShutdown() override;
  // Writes the service's description to the service manager; failures are
  // written to the event log and do not undo the installation.
  void ServiceAfterInstall() override;
  // Reads the TLS certificate and key again when the settings file
  // configures the TLS port; a pair that is not usable leaves the one in use
  // (error entry). Starts the TLS port when it could not start before.
  // Empty when no TLS port is configured. Checks the database's write
  // access again first, so that the status line follows a repaired (or a
  // new) permission. Controlling thread only.
  std::string ServiceReload() override;
  // "listening on port P, database D", with a note when the settings could
  // not be read and every client is therefore refused, and "; warning: "
  // and the write problem (DatabaseWriteProblem) when PUT requests will
  // fail. Controlling thread only.
  std::string StatusText() const override;

  // One entry in the event log with source "Gravix"; type 2 is a warning,
  // anything else an error. The entry is also kept for the status page
  // (RecentEvents, whose lock it takes briefly). Any thread.
  void WriteEventLog(std::string_view text, int type) override;
  // The same with `fields` for the journal, which keeps them beside the
  // text (the peer's address as GRAVIX_PEER, say); other destinations write
  // the text alone.
  void WriteEventLog(std::string_view text, int type, const gravix::EventFields& fields) override;
  // One event log entry that the foreground run also shows on standard
  // error, except when both go to the journal (a service whose standard
  // error systemd connected to it): there one copy is enough. Any thread.
  void WriteEventLogAndStandardError(const std::string& text, int type);
  // Decrypts `text` with a key generated from `passphrase`, under
  // CipherSection. Always returns true; cipher exceptions propagate (the
  // section is left first).
  bool DecryptWithPassphrase(std::string_view passphrase, std::string_view text,
                             std::string& plain) override EXCLUDES(CipherSection);
  // Generates the key of `passphrase` with Crypto1 under CipherSection and
  // returns it keyed for a whole secure stream.
  gravix::PassphraseKey DerivePassphraseKey(std::string_view passphrase) override
      EXCLUDES(CipherSection);
  // Writes `text` to the debugger output and appends one line to
  // DebugFileName, under LogSection. Does not test DebugOn (callers do).
  // Never throws.
  void WriteDebugLog(std::string_view text) override EXCLUDES(LogSection);

  // Events of the TCP server; they run on the connection's (or the
  // listener's) thread.
  void tcpServerConnect(gravix::TcpConnection& connection);
  void tcpServerDisconnect(gravix::TcpConnection& connection);
  void tcpServerException(gravix::TcpConnection& connection, const std::exception& error);
  void tcpServerListenException(const std::exception& error);
  void tcpServerNoCommandHandler(gravix::TcpConnection& connection, const std::string& line);

  // The fields the constructor fixes; read without a lock on any thread.
  const std::string& DatabasePath() const { return fields_.DatabasePath; }
  const std::string& SettingsPassphrase() const { return fields_.SettingsPassphrase; }
  const ServerSettings& Settings() const { return fields_.Settings; }
  bool DefaultsUsed() const { return fields_.DefaultsUsed; }
  bool SettingsLoadFailed() const { return fields_.SettingsLoadFailed; }
  bool DebugOn() const { return fields_.DebugOn; }
  bool StartFailed() const { return startFailed_; }
  // The debug log's file: the log folder followed by "GravixDebug.txt" once
  // the settings were read, empty when they could not be (or as the options
  // chose).
  const std::string& DebugFileName() const { return fields_.DebugFileName; }
  // The daemon settings file (DaemonConfigPath) as read once at creation;
  // a feature whose section had a fault is unset. Read without a lock.
  const gravix::DaemonConfig& DaemonSettings() const { return daemonSettings_; }
  const gravix::ExceptionLog& NetExceptionLog1() const { return netExceptionLog1_; }

  // Crypto1, whose key lasts from GenerateKey to the DecryptString after it.
  gravix::Mutex CipherSection;
  // The debugger output and the debug log file, so that lines stay whole.
  gravix::Mutex LogSection;

 private:
  struct Fields {
    std::string DatabasePath;
    std::string SettingsPassphrase;
    std::string ExperimentPassphrase;
    ServerSettings Settings;
    bool DefaultsUsed = false;
    bool SettingsLoadFailed = false;
    bool DebugOn = false;
    bool StartFailed = false;
    std::string DebugFileName;
  };

  // Fixes the fields, in the order the constructor's description gives; a
  // failure is written to the event log and leaves StartFailed set and the
  // later fields at their defaults. Uses the members declared before
  // fields_.
  Fields SetUpFields(std::string programFolder);
  // Raises the open-file limit and fits the connection cap of `limits` to
  // it; a cap lowered is written to the event log as a warning.
  gravix::ServerLimits FitLimitsToOpenFiles(gravix::ServerLimits limits);
  // Reads the daemon settings file; each fault goes to the event log as an
  // error entry and to standard error. Never throws.
  gravix::DaemonConfig LoadDaemonSettings();
  // Binds the events and the command handlers to `server` (the plain or
  // the TLS listener: both serve alike; `port` says which, for the metrics).
  void SetUpTcpServer(gravix::TcpServer& server, gravix::ListenerPort port);
  // Starts the TLS listener when the settings file configures it and its
  // certificate and key are usable; otherwise writes why to the event log
  // and returns false. Controlling thread only.
  bool StartTlsPort();
  // Hands the expiry of the TLS certificate in use to the metrics.
  // Controlling thread only, while the TLS port runs.
  void PublishCertificateExpiry();
  // Writes why a listener could not be bound (address, port, reason) as
  // an error entry (WriteEventLogAndStandardError); nothing when the error
  // does not know. Controlling thread only.
  void ReportBindFailure(const gravix::BindFailed& error);
  // Writes one warning entry for each listener `server` left out for want
  // of IPv6. Controlling thread only.
  void ReportSkippedListeners(const gravix::TcpServer& server);
  // Starts the metrics endpoint when the settings file configures it; a
  // failure is written to the event log and leaves it off. Controlling
  // thread only.
  void StartMetricsEndpoint();
  // The metrics' text, with the figures taken at scrape time (the process's
  // and the database file's) read first. The endpoint's thread.
  std::string ScrapeMetrics();
  // Checks whether the server's user may write the database and its
  // folder; a problem goes to the event log as one warning entry
  // ("Gravix: " and DatabaseWriteProblem's line) unless the last check
  // found the same, and into StatusText. Controlling thread only.
  void CheckDatabaseWritable();
  // Why /healthz answers 503: the plain listener is not running, the
  // settings could not be read at start, or the database file is gone now.
  // Empty when healthy. Any thread.
  std::string UnhealthyReason() const;
  // The status page's figures as they are now. Any thread (the metrics
  // endpoint's); takes the metrics' requests mutex and the recent events'
  // lock in turn, never together.
  gravix::StatusFigures StatusFiguresNow() const;

  // Declared before the fields and components so that it outlives the TCP
  // server's threads.
  const gravix::EventLog eventLog_ = gravix::ServiceEventLog(gravix::kServiceName);
  // The last warnings and errors written to eventLog_, for the status page.
  gravix::RecentEvents recentEvents_;
  // When the module was created: the status page's uptime.
  const std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();
  gravix::ServerMetrics metrics_;
  const TGravixOptions options_;
  const gravix::DaemonConfig daemonSettings_;
  Blowfish Crypto1 GUARDED_BY(CipherSection);
  gravix::ExceptionLog netExceptionLog1_;
  // The options' limits with the connection cap fitted to the open-file
  // limit, which creation raises as far as it may.
  const gravix::ServerLimits limits_;
  // Running out of descriptors at accept or at a database open, reported at
  // most once per refusal report interval.
  gravix::DescriptorShortage descriptorShortage_{
      limits_.refusedReportInterval, [this](const std::string& text) { WriteEventLog(text, 2); }};
  // Bounds the requests' database work; sets SQLite's heap limit.
  gravix::QueryLimits queryLimits_;
  const Fields fields_;
  // Also set when the TCP server could not be set up.
  bool startFailed_;
  // What CheckDatabaseWritable last found; empty when the database is
  // writable. Controlling thread only.
  std::string writeProblem_;
  // The TLS port's certificate and key, set before tlsServer_ activates.
  std::unique_ptr<gravix::TlsServerContext> tlsContext_;
  // The caps on connections and the slowing of password guesses, shared by
  // every listener; declared before the TCP servers so that they outlive
  // the connections' tickets.
  gravix::ConnectionAdmission admission_{
      limits_, [this](const std::string& text) { WriteEventLog(text, 2); }};
  gravix::GuessingLimiter guessing_{options_.limits};
  // What the command handlers use of the module, the query sections among
  // it; built once, after the fields.
  gravix::CommandContext commands_;
  // The handshake of every connection, for tcpServerConnect.
  const gravix::Handshake handshake_;
  // Whether the plain listener runs, for the health endpoint's thread.
  std::atomic<bool> listening_{false};
  // Whether the TLS listener runs, for the status page's thread.
  std::atomic<bool> tlsListening_{false};
  // Stopped before the TCP servers' members go; its thread reads metrics_,
  // fields_, recentEvents_, listening_, tlsListening_ and the plain
  // listener's DefaultPort, which ServiceStart sets only while it is
  // stopped.
  std::unique_ptr<gravix::MetricsEndpoint> metricsEndpoint_;
  // Declared last so that they are destroyed first, while everything their
  // threads use still exists.
  gravix::TcpServer tcpServer_;
  gravix::TcpServer tlsServer_;
};
