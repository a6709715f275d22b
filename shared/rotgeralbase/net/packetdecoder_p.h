#pragma once

// Internal to the wire codec: reading a packet out of an already parsed JSON text.

#include "rotgeralbase/base/datatable.h"

#include <simdjson.h>

// Raises EPacketError for a packet that is not well formed.
DataTablePtr decodePacketValue(simdjson::ondemand::value packet);
// Appends the packet's rows to `table`. A table with fields already (the parts before of a
// packet that comes in parts) takes only a packet with the same fields, in the same order.
void decodePacketInto(simdjson::ondemand::value packet, DataTable &table);
