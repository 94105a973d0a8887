// The words of a report's one hint line: its lead ("BASIC error 61",
// "HP-IB error 100004", "*Break*"), then the words that the failure
// brought up from the layer that met it or, when it brought none, the
// report's own (runtime/reports.h); and once the files are closed, what
// the image's file kept.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/breaks.h"
#include "runtime/reports.h"

// "LEAD: WORDS", the fallback words standing in for empty words.
std::string reportHintLine(ReportKind kind, int number, const std::string& words);
// The default report of error number, printed at line: the report's text and
// line lead ("Disk full in line 99"), the words or the number's fallback.
std::string defaultReportHintLine(int16_t number, int32_t line, const std::string& words);
// The adapter error number of an "HP-IB error # CODE".
int busErrorNumberOf(float code);
// Once the files are closed, after the image's file was opened: how many
// bytes of the image it kept, and where, and the size of the file of that
// name that the copy replaced; or, when the path no longer names the file
// written, what became of it. Empty before it was opened.
std::string keptWords();
// After a break or a termination signal, once the files are closed: what
// ended the run, and what the image's file kept.
std::string breakWords(SignalKind kind);
