// A networking header that reaches into the service layer.
#pragma once

#include "platform/net/transport.h"
#include "platform/service/servicemanager.h"
