// systemd's D-Bus API through sd-bus.
#include "platform/service/systemdbus.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/service/servicemanager.h"

namespace gravix {

namespace {

// Bus name, object path and interfaces of systemd's D-Bus API that every call below addresses.
constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnit = "org.freedesktop.systemd1.Unit";
constexpr const char* kService = "org.freedesktop.systemd1.Service";
constexpr const char* kJob = "org.freedesktop.systemd1.Job";

// Owns an sd_bus_error.
struct BusError {
  // SD_BUS_ERROR_NULL leaves the error unset, so Is answers false until a failed call fills in a
  // name.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  BusError() = default;
  ~BusError() { sd_bus_error_free(&error); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  bool Is(const char* name) const { return sd_bus_error_has_name(&error, name) != 0; }
};

struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

struct BusUnref {
  // sd_bus_flush_close_unref writes out queued messages and closes the connection before dropping
  // the reference.
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;

// Sets the service error for a failed call (r < 0) and returns false.
bool Fail(int r, const BusError& error) {
  // Starts as the catch-all; a D-Bus error name decides first, and the negative errno r covers
  // calls that failed without one.
  std::uint32_t code = ERROR_GEN_FAILURE;
  if (error.Is(SD_BUS_ERROR_ACCESS_DENIED) ||
      error.Is(SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED) || r == -EACCES || r == -EPERM) {
    code = ERROR_ACCESS_DENIED;
  } else if (error.Is("org.freedesktop.systemd1.NoSuchUnit") ||
             error.Is(SD_BUS_ERROR_FILE_NOT_FOUND) || r == -ENOENT) {
    code = ERROR_SERVICE_DOES_NOT_EXIST;
  }
  SetLastServiceError(code);
  return false;
}

// For failures with no D-Bus reply, such as building or reading a message, where only r decides
// the code.
bool Fail(int r) { return Fail(r, BusError()); }

// Copies a string that sd-bus allocated for the caller, frees it, and turns nullptr into an empty
// string; text must not be used afterwards.
std::string Take(char* text) {
  std::string out = text != nullptr ? text : "";
  std::free(text);
  return out;
}

// Appends an array of strings to a message under construction.
int AppendStrings(sd_bus_message* message, const std::vector<std::string>& texts) {
  // Once a step fails, r stays negative, the remaining appends are skipped and that error is
  // returned without closing the container; an empty vector gives an empty array.
  int r = sd_bus_message_open_container(message, 'a', "s");
  for (const std::string& text : texts) {
    if (r >= 0) r = sd_bus_message_append_basic(message, 's', text.c_str());
  }
  return r >= 0 ? sd_bus_message_close_container(message) : r;
}

}  // namespace

std::unique_ptr<SystemdBus> SystemdBus::Connect() {
  sd_bus* raw = nullptr;
  int r = sd_bus_open_system(&raw);
  // Owned at once, so any connection raw holds is released on every return path.
  Bus bus(raw);
  // Only root falls back; other users get the failure of the system bus.
  if (r < 0 && ::geteuid() == 0) {
    // No bus daemon: root may talk to systemd directly, as systemctl does.
    raw = nullptr;
    r = sd_bus_new(&raw);
    bus.reset(raw);
    if (r >= 0) r = sd_bus_set_address(raw, "unix:path=/run/systemd/private");
    if (r >= 0) r = sd_bus_start(raw);
  }
  if (r < 0) {
    // No bus to reach is no missing unit: only a refusal means more.
    SetLastServiceError(r == -EACCES || r == -EPERM ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE);
    return nullptr;
  }
  // release hands the connection to the SystemdBus, whose destructor closes it; the constructor is
  // private, hence new rather than make_unique.
  return std::unique_ptr<SystemdBus>(new SystemdBus(bus.release()));
}

SystemdBus::~SystemdBus() { sd_bus_flush_close_unref(bus_); }

std::optional<std::string> SystemdBus::UnitFileState(const std::string& unit) {
  BusError error;
  sd_bus_message* raw = nullptr;
  // A missing unit file answers with an error, not a state, so it is told apart from real failures
  // below.
  const int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManager, "GetUnitFileState",
                                   &error.error, &raw, "s", unit.c_str());
  Message reply(raw);
  if (r < 0) {
    if (error.Is("org.freedesktop.systemd1.NoSuchUnit") || error.Is(SD_BUS_ERROR_FILE_NOT_FOUND) ||
        r == -ENOENT) {
      // Empty text is the not-found answer, and no service error is set for it.
      return std::string();
    }
    Fail(r, error);
    return std::nullopt;
  }
  const char* state = nullptr;
  // state points into the reply and is valid only while reply lives, so it is copied into a
  // std::string before returning.
  const int rr = sd_bus_message_read(reply.get(), "s", &state);
  if (rr < 0) {
    Fail(rr);
    return std::nullopt;
  }
  return std::string(state);
}

std::optional<UnitRuntime> SystemdBus::Runtime(const std::string& unit) {
  BusError error;
  sd_bus_message* raw = nullptr;
  // LoadUnit returns the unit's object path, against which every property below is read.
  int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManager, "LoadUnit", &error.error,
                             &raw, "s", unit.c_str());
  Message reply(raw);
  const char* pathText = nullptr;
  // The read runs only when the call succeeded; either failure goes to Fail with the same error
  // object.
  if (r >= 0) r = sd_bus_message_read(reply.get(), "o", &pathText);
  if (r < 0) {
    Fail(r, error);
    return std::nullopt;
  }
  const std::string path = pathText;
  UnitRuntime runtime;
  char* text = nullptr;
  r = sd_bus_get_property_string(bus_, kDestination, path.c_str(), kUnit, "ActiveState",
                                 &error.error, &text);
  // Take runs whatever r is; text was set to nullptr first, so a read that left it unset gives an
  // empty string.
  runtime.activeState = Take(text);
  text = nullptr;
  // Each read runs only while every earlier one succeeded; the first failure skips the rest and
  // goes to Fail below.
  if (r >= 0) {
    r = sd_bus_get_property_string(bus_, kDestination, path.c_str(), kUnit, "SubState",
                                   &error.error, &text);
    runtime.subState = Take(text);
    text = nullptr;
  }
  if (r >= 0) {
    r = sd_bus_get_property_string(bus_, kDestination, path.c_str(), kUnit, "Description",
                                   &error.error, &text);
    runtime.description = Take(text);
    text = nullptr;
  }
  if (r >= 0) {
    r = sd_bus_get_property_string(bus_, kDestination, path.c_str(), kUnit, "FragmentPath",
                                   &error.error, &text);
    runtime.fragmentPath = Take(text);
    text = nullptr;
  }
  std::uint32_t pid = 0;
  if (r >= 0) {
    r = sd_bus_get_property_trivial(bus_, kDestination, path.c_str(), kService, "MainPID",
                                    &error.error, 'u', &pid);
  }
  runtime.mainPid = static_cast<pid_t>(pid);
  if (r >= 0) {
    r = sd_bus_get_property_trivial(bus_, kDestination, path.c_str(), kService, "ExecMainStatus",
                                    &error.error, 'i', &runtime.execMainStatus);
  }
  if (r >= 0) {
    r = sd_bus_get_property_trivial(bus_, kDestination, path.c_str(), kService, "TimeoutStopUSec",
                                    &error.error, 't', &runtime.timeoutStopUsec);
  }
  // Any failed property read fails the whole call, and the partly filled runtime is dropped.
  if (r < 0) {
    Fail(r, error);
    return std::nullopt;
  }
  // The job waiting for the unit, if any. It may end between the two reads;
  // then there is no job to report.
  raw = nullptr;
  // Job is a (uo) pair of job id and job object path; id 0 means no job.
  r = sd_bus_get_property(bus_, kDestination, path.c_str(), kUnit, "Job", &error.error, &raw,
                          "(uo)");
  Message job(raw);
  std::uint32_t jobId = 0;
  const char* jobPath = nullptr;
  // A failed Job read or id 0 leaves jobType empty and does not fail the call.
  if (r >= 0 && sd_bus_message_read(job.get(), "(uo)", &jobId, &jobPath) >= 0 && jobId != 0) {
    // A separate error object, so a failed JobType read touches neither error nor the thread's
    // service error.
    BusError jobError;
    text = nullptr;
    if (sd_bus_get_property_string(bus_, kDestination, jobPath, kJob, "JobType", &jobError.error,
                                   &text) >= 0) {
      runtime.jobType = Take(text);
    }
  }
  return runtime;
}

bool SystemdBus::StartUnit(const std::string& unit) {
  BusError error;
  // Mode "replace" lets this job replace a conflicting queued one; the reply is not read.
  const int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManager, "StartUnit",
                                   &error.error, nullptr, "ss", unit.c_str(), "replace");
  return r >= 0 || Fail(r, error);
}

bool SystemdBus::StopUnit(const std::string& unit) {
  BusError error;
  const int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManager, "StopUnit",
                                   &error.error, nullptr, "ss", unit.c_str(), "replace");
  return r >= 0 || Fail(r, error);
}

bool SystemdBus::EnableUnitFiles(const std::vector<std::string>& units) {
  sd_bus_message* raw = nullptr;
  // Built by hand because the number of unit names in a vector is known only at run time, so each
  // is appended in turn by AppendStrings.
  int r = sd_bus_message_new_method_call(bus_, &raw, kDestination, kManagerPath, kManager,
                                         "EnableUnitFiles");
  Message call(raw);
  if (r >= 0) r = AppendStrings(call.get(), units);
  if (r >= 0) r = sd_bus_message_append(call.get(), "bb", 0, 0);
  if (r < 0) return Fail(r);
  BusError error;
  // Timeout 0 takes sd-bus's default call timeout; the reply is not read.
  r = sd_bus_call(bus_, call.get(), 0, &error.error, nullptr);
  return r >= 0 || Fail(r, error);
}

bool SystemdBus::DisableUnitFiles(const std::vector<std::string>& units) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &raw, kDestination, kManagerPath, kManager,
                                         "DisableUnitFiles");
  Message call(raw);
  if (r >= 0) r = AppendStrings(call.get(), units);
  if (r >= 0) r = sd_bus_message_append(call.get(), "b", 0);
  if (r < 0) return Fail(r);
  BusError error;
  r = sd_bus_call(bus_, call.get(), 0, &error.error, nullptr);
  return r >= 0 || Fail(r, error);
}

bool SystemdBus::ResetFailedUnit(const std::string& unit) {
  BusError error;
  const int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManager, "ResetFailedUnit",
                                   &error.error, nullptr, "s", unit.c_str());
  // A NoSuchUnit reply returns true before Fail runs, so that case sets no service error.
  return r >= 0 || error.Is("org.freedesktop.systemd1.NoSuchUnit") || Fail(r, error);
}

bool SystemdBus::Reload() {
  BusError error;
  const int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManager, "Reload",
                                   &error.error, nullptr, "");
  return r >= 0 || Fail(r, error);
}

}  // namespace gravix
