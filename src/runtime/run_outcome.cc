#include "runtime/run_outcome.h"

#include <unistd.h>

#include "runtime/side_output.h"

namespace {

constexpr int EXIT_STATUS_OF[] = {
    /* DONE */ 0, /* REPORT */ 1, /* BREAK */ 130, /* TERMINATED */ 143, /* HUNG_UP */ 129,
};

bool told = false;
RunOutcome noted = RunOutcome::DONE;

}  // namespace

void tellOutcomeByExitStatus() { told = true; }

void noteRunOutcome(RunOutcome outcome) {
  noted = outcome;
  holdSideOutputForEnding();
}

void exitRun() { _exit(told ? EXIT_STATUS_OF[static_cast<int>(noted)] : 0); }
