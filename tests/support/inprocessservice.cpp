/*
 * The members are built in declaration order: folder, free port, lab database, environment
 * variables, then the module. The destructor stops the module and resets it before the ScopedEnv
 * members are destroyed, so the variables still hold while the module shuts down. Events reads the
 * log file whole and strips it to entries.
 */
#include "tests/support/inprocessservice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "tests/support/labdb.h"
#include "tests/support/serverprocess.h"
#include "tests/support/servicelogs.h"

namespace gravix::test {

InProcessService::InProcessService(const std::function<void(const std::string&)>& prepare,
                                   TGravixOptions options)
    : port_(FindFreePort()) {
  // The port found above goes to the database as its --port, so the module serves there.
  dbPath_ = MakeLabDatabase(dir_.path(), {"--port", std::to_string(port_)});
  if (prepare) prepare(dbPath_);
  // The registry variable is pointed at a path in the folder that this code never creates.
  registryEnv_.emplace("GRAVIX_REGISTRY", dir_.path() + "/no-registry.reg");
  eventLogEnv_.emplace("GRAVIX_EVENT_LOG", EventLogPath());
  // The folder path is passed with a trailing slash.
  module_ = std::make_unique<TGravix>(dir_.path() + "/", std::move(options));
  bool started = true;
  module_->ServiceStart(started);
  if (!started) throw std::runtime_error("the module did not start");
}

InProcessService::~InProcessService() {
  bool stopped = true;
  try {
    module_->ServiceStop(stopped);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "stop failed: " << e.what();
  }
  module_.reset();  // its connection threads have ended
}

std::unique_ptr<RawClient> InProcessService::Connect() {
  auto client = std::make_unique<RawClient>(port_);
  if (client->Handshake("ravenbox") != 0) throw std::runtime_error("handshake refused");
  return client;
}

std::vector<std::string> InProcessService::Events() const {
  std::ifstream in(EventLogPath(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return EventEntries(text.str());
}

}  // namespace gravix::test
