// Redirected standard output: each byte as the table in
// redirected_output.cc says, with outputColumn counted. Nothing wraps here;
// the fit rule of the print operations still breaks lines between items.
#pragma once

#include "console/output_buffer.h"
#include "runtime/text.h"

// Collects for standard output from now on.
void redirectedStart();
void redirectedPutBytes(TextView bytes);
// Standard output's buffer, for bytes written as they are (direct writes).
OutputBuffer& redirectedOutput();
