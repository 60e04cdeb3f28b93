// The service module: creation, start, stop, installation hook, event log
// and locked decryption.
#include "server/gravix.h"

#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "common/passphrases.h"
#include "platform/host/journalstream.h"
#include "platform/posix/openfilelimit.h"
#include "platform/posix/programfolder.h"
#include "platform/posix/strtoint.h"
#include "platform/service/servicemanager.h"
#include "server/commandhandlers.h"
#include "server/databasewriteproblem.h"
#include "server/debuglog.h"
#include "server/descriptorbudget.h"
#include "server/servicesite.h"
#include "server/sqlitefailure.h"

namespace {

// Settings failures of module creation become event log entries.
class EventSettingsReporter : public SettingsReporter {
 public:
  // Holds references only, so the reporter must not outlive the module or the path string; in
  // SetUpFields it is a local that both outlive.
  EventSettingsReporter(TGravix& module, const std::string& databasePath)
      : module_(module), databasePath_(databasePath) {}
  void DatabaseMissing(std::string_view operation) override {
    module_.WriteEventLog("Gravix " + std::string(operation) + " can't find database file", 1);
  }
  // The entry ends with the SQLite result code, and SqliteFailureFields attaches the details as
  // structured fields.
  void DatabaseFailed(std::string_view operation, const gravix::SqliteError& e) override {
    module_.WriteEventLog(
        "Gravix " + std::string(operation) + " SQLite exception: " + std::to_string(e.ErrorCode()),
        1, gravix::SqliteFailureFields(e, databasePath_));
  }

 private:
  TGravix& module_;
  // A reference to the caller's string, so each failure logs the path that string holds at that
  // moment.
  const std::string& databasePath_;
};

}  // namespace

// The initialisers depend on earlier ones: queryLimits_ takes the fitted limits_, and commands_
// and handshake_ copy or bind values of fields_. This holds only while the members are declared in
// this order; FitLimitsToOpenFiles and LoadDaemonSettings may already write event log entries
// here.
TGravix::TGravix(std::string programFolder, TGravixOptions options)
    : options_(std::move(options)),
      daemonSettings_(LoadDaemonSettings()),
      limits_(FitLimitsToOpenFiles(options_.limits)),
      queryLimits_(limits_, &descriptorShortage_),
      fields_(SetUpFields(std::move(programFolder))),
      startFailed_(fields_.StartFailed),
      commands_{
          .query = {fields_.DatabasePath, fields_.DebugOn, *this, *this, queryLimits_, metrics_},
          .experimentPassphrase = fields_.ExperimentPassphrase,
          .countedStringTimeLimit = options_.limits.countedStringTimeLimit,
          .recordStreamLimits = options_.recordStreamLimits,
          .recordQueryBetweenPasses = options_.recordQueryBetweenPasses},
      handshake_(
          {fields_.Settings.Password, fields_.SettingsLoadFailed, fields_.DebugOn,
           options_.limits.countedStringTimeLimit},
          *this, metrics_, guessing_,
          [this](gravix::TcpConnection& c, const std::exception& e) { tcpServerException(c, e); }) {
  // Set even when the start failed, so the metrics tell stored settings from defaults in every
  // case.
  metrics_.SetSettingsLoaded(!fields_.DefaultsUsed);
  // After a failed set-up, neither server gets handlers, and ServiceStart refuses to start.
  if (startFailed_) return;
  try {
    // Both servers get the same handlers; only the port tag passed to OnAdmit differs.
    SetUpTcpServer(tcpServer_, gravix::ListenerPort::kPlain);
    SetUpTcpServer(tlsServer_, gravix::ListenerPort::kTls);
  } catch (...) {
    WriteEventLog("Error starting Gravix", 1);
    startFailed_ = true;
  }
}

gravix::ServerLimits TGravix::FitLimitsToOpenFiles(gravix::ServerLimits limits) {
  // The cap is fitted to the limit RaiseOpenFileLimit returns; e.g. a cap of 1000 needs 3064
  // descriptors, so a limit of 1024 lowers it to 320.
  const gravix::ConnectionCapFit fit =
      gravix::FitConnectionCap(limits.maxConnections, gravix::RaiseOpenFileLimit());
  if (fit.warning) {
    limits.maxConnections = fit.maxConnections;
    // Type 2 makes the entry a warning rather than an error.
    WriteEventLog(*fit.warning, 2);
  }
  return limits;
}

gravix::DaemonConfig TGravix::LoadDaemonSettings() {
  try {
    std::vector<std::string> faults;
    // Each fault found in the file is logged and echoed, but none stops the start; the returned
    // config is used as it is.
    gravix::DaemonConfig config = gravix::LoadDaemonConfig(gravix::DaemonConfigPath(), faults);
    for (const std::string& fault : faults) {
      WriteEventLogAndStandardError(fault, 1);
    }
    return config;
  } catch (...) {
    // Out of memory while reading it: every optional feature stays off.
    return {};
  }
}

// An exception in here marks the start failed instead of leaving the constructor; the debug file
// override from the options is still applied afterwards.
TGravix::Fields TGravix::SetUpFields(std::string programFolder) {
  Fields f;
  try {
    f.ExperimentPassphrase = gravix::JoinExperimentPassphrase();
    f.SettingsPassphrase = std::string(gravix::kSettingsPassphrase);

    // An empty folder means the running program's own folder.
    if (programFolder.empty()) programFolder = gravix::ProgramFolder();
    const std::string logFolder = gravix::LogFolder(programFolder);
    // The exception log goes to the log folder, which differs from the program folder when
    // LOGS_DIRECTORY is set.
    netExceptionLog1_.SetFileName(logFolder + "NetException.txt");
    netExceptionLog1_.SetActive(true);

    f.DatabasePath = LocateDatabase(programFolder);
    f.DefaultsUsed = false;

    EventSettingsReporter reporter(*this, f.DatabasePath);
    if (!LoadSrvConfigFromDB(f.DatabasePath, gravix::kSettingsTable, gravix::kSettingsKey,
                             f.Settings, f.DefaultsUsed, reporter)) {
      // Every handshake is refused with -101; debug logging stays off and
      // DebugFileName empty.
      f.SettingsLoadFailed = true;
      f.Settings.Port = gravix::kDefaultPort;
      f.Settings.Password = gravix::kDefaultPassword;
      f.Settings.DebugFlag = gravix::kDefaultDebugFlag;
      f.DefaultsUsed = true;
    } else {
      // Only settings read from the database are decrypted; default settings keep their password
      // as it stands.
      if (!f.DefaultsUsed) {
        // A password equal to kStoredNull becomes empty and is not decrypted.
        if (f.Settings.Password == gravix::kStoredNull) f.Settings.Password.clear();
        if (!f.Settings.Password.empty()) {
          std::string plain;
          // Decrypted with the settings passphrase under CipherSection; the plain text replaces
          // the stored one.
          DecryptWithPassphrase(f.SettingsPassphrase, f.Settings.Password, plain);
          f.Settings.Password = plain;
        }
      }
      // Only the exact text "1" turns debug logging on.
      f.DebugOn = f.Settings.DebugFlag == "1";
      // Left empty when loading failed, which makes WriteLogLine write nothing.
      f.DebugFileName = logFolder + gravix::kDebugFileName;
    }
  } catch (...) {
    WriteEventLog("Error starting Gravix", 1);
    f.StartFailed = true;
  }
  // The options' file name wins in every case, even after a failed load or start.
  if (options_.debugFileName) f.DebugFileName = *options_.debugFileName;
  return f;
}

TGravix::~TGravix() {
  // Connection threads reach the module through the handlers bound to this
  // object: end them while every member still exists.
  queryLimits_.StopAll();
  // TLS first, then plain; a failure to deactivate one does not keep the other from being
  // deactivated.
  for (gravix::TcpServer* server : {&tlsServer_, &tcpServer_}) {
    try {
      server->Deactivate();
    } catch (const std::exception&) {
      // Threads that outlived the wait are joined by the server's destructor.
    }
  }
}

// The handlers run on connection threads and reach metrics_, admission_, descriptorShortage_ and
// the command context through this.
void TGravix::SetUpTcpServer(gravix::TcpServer& server, gravix::ListenerPort port) {
  server.OnConnect = [this](gravix::TcpConnection& c) { tcpServerConnect(c); };
  server.OnDisconnect = [this](gravix::TcpConnection& c) { tcpServerDisconnect(c); };
  server.OnException = [this](gravix::TcpConnection& c, const std::exception& e) {
    tcpServerException(c, e);
  };
  server.OnListenException = [this](const std::exception& e) { tcpServerListenException(e); };
  // A refusal for lack of descriptors counts as a refused connection; descriptorShortage_ decides
  // whether a warning is written now.
  server.OnDescriptorsExhausted = [this](int error) {
    metrics_.CountLimit(gravix::LimitHit::kConnectionRefused);
    descriptorShortage_.Failed(error, "accepting a connection");
  };
  // Each accepted connection is counted for its port before admission decides; an empty ticket is
  // counted as a refusal and returned as is.
  server.OnAdmit = [this, port](const std::string& peerIp) {
    metrics_.ConnectionAccepted(port);
    auto ticket = admission_.Admit(peerIp);
    if (!ticket) metrics_.CountLimit(gravix::LimitHit::kConnectionRefused);
    return ticket;
  };
  server.OnNoCommandHandler = [this](gravix::TcpConnection& c, const std::string& line) {
    tcpServerNoCommandHandler(c, line);
  };
  // The same commands_ serve both servers, so every command behaves alike on either port.
  RegisterCommandHandlers(server, commands_);
}

void TGravix::ServiceStart(bool& started) {
  if (startFailed_) {
    started = false;
    return;
  }
  // Outside the handling below: a port text that does not convert leaves
  // the start, and the application records it.
  tcpServer_.DefaultPort = gravix::StrToInt(fields_.Settings.Port);
  // The listen addresses come from the daemon settings read at construction.
  tcpServer_.ListenAddresses = DaemonSettings().server.listen;
  // Comes before Activate, so no connection is served while queryLimits_ is still stopped from a
  // previous ServiceStop.
  queryLimits_.ResumeAll();
  try {
    // A port outside 1-65535 cannot be bound and fails as a port in use.
    tcpServer_.Activate();
    ReportSkippedListeners(tcpServer_);
    started = true;
    // started is already true here; should StartTlsPort throw, the catch below resets it and
    // deactivates the plain server.
    StartTlsPort();
  } catch (const gravix::BindFailed& e) {
    // Deactivated before anything is reported, so any listener that did open is released.
    tcpServer_.Deactivate();
    // The fixed entry stays the last: tools that show the last entry of a
    // failed start show it as before.
    ReportBindFailure(e);
    WriteEventLog("Could not bind to socket. Port may already be in use!", 1);
    started = false;
  } catch (const std::exception&) {
    tcpServer_.Deactivate();
    WriteEventLog("Could not start network subsystem...", 1);
    started = false;
  }
  // The metrics endpoint and the write check run only after a successful start.
  if (started) {
    listening_ = true;
    StartMetricsEndpoint();
    CheckDatabaseWritable();
  }
}

// A failure without detail adds nothing to the fixed entry that ServiceStart writes after it.
void TGravix::ReportBindFailure(const gravix::BindFailed& error) {
  if (error.Detail().empty()) return;
  WriteEventLogAndStandardError("Could not listen on " + error.Detail(), 1);
}

// Each listener skipped for lack of IPv6 becomes one warning.
void TGravix::ReportSkippedListeners(const gravix::TcpServer& server) {
  for (const std::string& skipped : server.SkippedListeners()) {
    WriteEventLog("No IPv6 on this host, listening on IPv4 only: " + skipped, 2);
  }
}

void TGravix::CheckDatabaseWritable() {
  std::string problem = gravix::DatabaseWriteProblem(fields_.DatabasePath);
  // Once per problem: a reload that finds the same one says nothing again.
  if (!problem.empty() && problem != writeProblem_) WriteEventLog("Gravix: " + problem, 2);
  // The latest result is kept even when empty, so a problem that comes back after it was resolved
  // is reported again; StatusText shows it.
  writeProblem_ = std::move(problem);
}

std::string TGravix::StatusText() const {
  std::string text = "listening on port " + std::to_string(tcpServer_.DefaultPort) + ", database " +
                     fields_.DatabasePath;
  // The TLS port appears only while that server is active.
  if (tlsServer_.Active()) text += ", TLS on port " + std::to_string(tlsServer_.DefaultPort);
  if (fields_.SettingsLoadFailed) text += " (settings unreadable: every client is refused)";
  if (!writeProblem_.empty()) text += "; warning: " + writeProblem_;
  return text;
}

void TGravix::ServiceStop(bool& stopped) {
  listening_ = false;
  tlsListening_ = false;
  // Resetting the endpoint ends metrics serving before the listeners close.
  metricsEndpoint_.reset();
  // The sections stay: a thread the stop did not end may still take them.
  // A statement that runs on must not keep the stop waiting for its thread.
  queryLimits_.StopAll();
  // If the TLS server fails to stop, the plain one is still deactivated before the exception
  // leaves, and stopped is not set.
  if (tlsServer_.Active()) {
    try {
      tlsServer_.Deactivate();
    } catch (...) {
      if (tcpServer_.Active()) tcpServer_.Deactivate();
      throw;
    }
    // The certificate expiry is cleared only after a TLS stop that did not throw.
    metrics_.SetTlsCertificateExpiry(std::nullopt);
  }
  if (tcpServer_.Active()) tcpServer_.Deactivate();
  // Runs once the listeners are down, so no further refusals arrive after the report.
  admission_.ReportRefused();
  stopped = true;
}

// A stop whose result is not looked at; exceptions from ServiceStop still propagate.
void TGravix::ServiceShutdown() {
  bool stopped = true;
  ServiceStop(stopped);
}

void TGravix::ServiceAfterInstall() {
  // The manager is opened with read and execute access only; the change itself goes through the
  // service handle opened with SERVICE_CHANGE_CONFIG.
  auto manager = gravix::ServiceManager::Open(gravix::GravixServiceSite(),
                                              gravix::GENERIC_READ | gravix::GENERIC_EXECUTE);
  if (!manager) {
    WriteEventLog("Error OpenSCManager", 1);
    return;
  }
  auto lock = manager->Lock();
  if (!lock) {
    WriteEventLog("Error Service Configuration could not be changed", 1);
    return;
  }
  auto service = manager->OpenService(gravix::kServiceName, gravix::SERVICE_CHANGE_CONFIG);
  if (!service) {
    WriteEventLog("Error OpenService", 1);
    return;
  }
  // A failed description update is logged, but the handles still close in the usual order.
  if (!service->SetDescription(gravix::kServiceDescription)) {
    WriteEventLog("Error updating description", 1);
  }
  // Handles close in reverse order: service, lock, manager.
}

void TGravix::WriteEventLog(std::string_view text, int type) { WriteEventLog(text, type, {}); }

// Any type other than 2 is logged as an error, 1 and unknown values alike.
void TGravix::WriteEventLog(std::string_view text, int type, const gravix::EventFields& fields) {
  const gravix::EventType eventType =
      type == 2 ? gravix::EventType::kWarning : gravix::EventType::kError;
  // The event log is written first, so running out of memory for the recent-events list cannot
  // lose the entry.
  eventLog_.Write(eventType, text, fields);
  try {
    recentEvents_.Add(std::chrono::system_clock::now(), eventType, text);
  } catch (const std::bad_alloc&) {
    // The entry is in the event log; the status page only misses it.
  }
}

void TGravix::WriteEventLogAndStandardError(const std::string& text, int type) {
  WriteEventLog(text, type);
  // When both the event log and standard error go to the journal, the echo is skipped so that the
  // journal does not hold the line twice.
  if (eventLog_.destination() == gravix::EventDestination::kJournal &&
      gravix::StandardErrorIsJournal()) {
    return;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}

bool TGravix::DecryptWithPassphrase(std::string_view passphrase, std::string_view text,
                                    std::string& plain) {
  // Crypto1 holds one key at a time: generating it and decrypting must happen in one section, or
  // another thread could change the key in between.
  gravix::MutexLock lock(CipherSection);
  Crypto1.GenerateKey(passphrase);
  plain = Crypto1.DecryptString(text);
  // Always true; the return value never reports a failure.
  return true;
}

gravix::PassphraseKey TGravix::DerivePassphraseKey(std::string_view passphrase) {
  TKey128 key;
  {
    gravix::MutexLock lock(CipherSection);
    Crypto1.GenerateKey(passphrase);
    // The key is copied out under the lock, and PassphraseKey is built after the lock is released,
    // so the section covers only key generation.
    key = Crypto1.Key();
  }
  return gravix::PassphraseKey(key);
}
