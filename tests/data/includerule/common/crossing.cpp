// A common source that reaches into a program and into the service layer;
// its own, the protocol's and the host layer's headers are allowed.
#include "common/sqlitedb.h"
#include "platform/host/registry.h"
#include "platform/service/servicemanager.h"
#include "protocol/limits.h"
#include "server/gravix.h"
