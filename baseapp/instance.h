// Single-instance lock and the signal watcher.
#pragma once

namespace baseapp {

// First thing of the process: a closed standard output (SIGPIPE) or a closed session
// (SIGHUP) never ends it, and SIGUSR1 has no effect until SingleInstanceRun subscribes
// the exit signals. Programs started later get every signal's default back.
void IgnoreSignalsAtStart();

// Takes status/<AppName>.lock, writes the process id, subscribes SIGINT, SIGTERM and
// SIGUSR1 and starts the signal watcher. A second instance logs and ends with
// status 0; a lock file that cannot be opened is a fatal record.
void SingleInstanceRun();

// The name a record gives a signal ("interrupt", "terminated", ...).
const char* SignalName(int sig);

}  // namespace baseapp
