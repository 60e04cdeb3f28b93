// A client source that reaches into the database layer.
#include "client/client.h"
#include "common/sqlitedb.h"
