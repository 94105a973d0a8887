// Placeholder until the file operations land.
#include "files/files.h"
#include "transfer/raise.h"

ResolvedName fileResolveName(TextView name) { return {Text(name), false}; }
void fileDelete(TextView) { raiseError(53); }
void fileOpenAppend(TextView, int16_t) { raiseError(75); }
void fileWriteText(int16_t, TextView) { raiseError(52); }
void fileClose(int16_t) {}
void fileCloseAll() {}
