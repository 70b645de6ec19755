#pragma once
// brevora run over many processes: --jobs N splits a PDF run into worker
// processes (this program, each making one block of copies as a part with
// --shard) and joins their parts into the one result; --shard I/N makes one
// block as a part, for a job engine that runs the shards on many machines
// and joins them with 'brevora pdf join'.

#include <set>
#include <string>

#include "Args.h"

namespace app {

// The options' help lines, for the run's usage.
extern const char* const kRunJobsHelp;
// The options that take a value, and the flags.
std::set<std::string> runJobsValueOptions();
std::set<std::string> runJobsFlags();

// Reads --jobs, --shard, -o and --progress-lines of the run's command line
// (the arguments after "run") and sets the run up for them: the shard of
// this process, or the splitter that starts the workers. The usage fault,
// or empty when the options are fine.
std::string setupRunJobs(const Args& args, int argc, char** argv);

// True when this process makes a shard: it writes a part and leaves the
// project as it is (shards of one run may run at once on shared storage).
bool isShardRun();
// False for a worker of --jobs: its overset and missing-picture reports
// travel in its part, and the run that joins the parts reports the first.
bool problemsFailRun();

}  // namespace app
