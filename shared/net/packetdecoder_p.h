#pragma once

// Internal to the wire codec: reading a packet out of an already parsed JSON text.

#include "base/datatable.h"

#include <simdjson.h>

// Raises EPacketError for a packet that is not well formed.
DataTablePtr decodePacketValue(simdjson::ondemand::value packet);
