// How the run ended, and the exit status that says so.
//
// Every end of a run exits 0, as the program always did, unless the run was
// started with its file name on the command line (tellOutcomeByExitStatus):
// a script that starts it so learns the outcome from the status.
//   DONE         "Done.", or a quit answer   0
//   REPORT       an error report             1
//   BREAK        the break key, or SIGINT    130
//   TERMINATED   SIGTERM                     143
//   HUNG_UP      SIGHUP                      129
// (a signal's status is the shell's 128 + its number).
#pragma once

enum class RunOutcome { DONE, REPORT, BREAK, TERMINATED, HUNG_UP };

void tellOutcomeByExitStatus();
// The ending that runs now. One that starts inside another (a signal that
// cuts a stop's closing of files short) replaces it: the status tells the
// ending that was seen last. DONE until one is noted. The ending's side
// output waits for one share from its start at most (runtime/side_output.h).
void noteRunOutcome(RunOutcome outcome);
// Ends the process with the status of the outcome noted; no destructors or
// buffers run, the ending has done what was to be done.
[[noreturn]] void exitRun();
