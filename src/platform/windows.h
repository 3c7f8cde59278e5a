// Everything the application calls of the platform.
#pragma once

#include "platform/comm/api.h"
#include "platform/core/idle.h"
#include "platform/core/notes.h"
#include "platform/sys/api.h"
#include "platform/types.h"
#include "platform/win/api.h"
#include "platform/win/resources.h"
