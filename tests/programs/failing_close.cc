// Linked into console_driver ahead of qvxcore, so the trap's ending calls
// this fileCloseAll instead of the file layer's.
#include "programs/failing_close.h"

#include "files/files.h"
#include "transfer/raise.h"

namespace {
int16_t pendingFailure = 0;
}

void failNextCloseAll(int16_t errorNumber) { pendingFailure = errorNumber; }

void fileCloseAll() {
  const int16_t failure = pendingFailure;
  pendingFailure = 0;
  if (failure != 0) raiseError(failure);
}
