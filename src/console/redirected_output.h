// Redirected standard output: each byte as the table in
// redirected_output.cc says, with its column counted. Nothing wraps here;
// the fit rule of the print operations still breaks lines between items.
#pragma once

#include <cstdint>

#include "console/output_buffer.h"
#include "runtime/text.h"

// Appends bytes to out by the table; column is the output's column, from 1.
void redirectedPutBytes(OutputBuffer& out, uint16_t& column, TextView bytes);
