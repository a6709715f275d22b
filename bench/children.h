#pragma once

#include "args.h"

// The measurements that run in a process of their own, started by the harness: each prints its
// figures as "ZEB-BENCH key value" lines and exits 0, or explains on stderr and exits 1.
namespace bench {

// The screen's list loaded through the application server (--port, --repeats, --warmup).
int childLoad(const Args &args);
// --loads loads in one process, each replacing the last (--port): the process's memory before
// the first, at each one's peak and after the last.
int childMemory(const Args &args);
// The blocked-invoice scan against a plain loop over the two statuses (--port, --repeats).
int childScan(const Args &args);
// Moving to and painting the last page of a small and of a large list (--small, --large ports).
int childGrid(const Args &args);
// The engine's own SELECT (--database URL, --repeats, --warmup); --best: by its fastest plan.
int childEngine(const Args &args);
// A QSqlQueryModel on the same SELECT, fetched to the end (--database URL, --repeats, --warmup).
int childQtModel(const Args &args);
// Where the time of one load goes: server, transfer, decoding, data set and grid (--port).
int childBreakdown(const Args &args);

} // namespace bench
