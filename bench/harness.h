#pragma once

#include "args.h"

// `zeb-bench run [--quick] [--only P1,P6] [--work DIR]`: makes the data, starts the application
// servers, runs every measurement in processes of its own, repeats each, and prints one line per
// target with the figure, its reference, their ratio, the target and PASS or FAIL.
namespace bench {

int runHarness(const Args &args);

} // namespace bench
