// The one table of the program's reports: one row for each report that a
// run can end in (the bus's HP-IB errors 100001 to 100008, every BASIC
// error that the trap can report, the default report and the break). A row
// holds the report's own text, the words that its hint line falls back on,
// and the meaning and typical causes that the README and the manual show
// (a test holds them against this table).
#pragma once

#include <span>
#include <string>
#include <string_view>

enum class ReportKind {
  HPIB,     // number: the adapter's error number k, reported as 100000 + k
  BASIC,    // number: the BASIC error number
  DEFAULT,  // "text in line N of module CPY-QVX": the trap could not report
  BREAK,    // *Break*: a break or a termination signal
};

struct Report {
  ReportKind kind;
  int number;
  std::string_view text;      // as the report prints it; empty where it prints none of its own
  std::string_view happened;  // the hint's words for what happened, when nothing more is known
  std::string_view mend;      // what to try
  std::string_view meaning;   // for the README's table and the manual (Markdown code marks)
  std::string_view causes;
  // A time-out after bytes of the image came (row HP-IB 4 alone): what
  // happened, {bytes} standing for how many came, and what to try.
  std::string_view stoppedHappened = {};
  std::string_view stoppedMend = {};
  // A time-out of an input whose bytes were still coming, too slowly:
  // {bytes} stands for how many came in the wait.
  std::string_view slowHappened = {};
  // A board that said at once that nothing listened: no wait ran out, so
  // a longer one is no mend.
  std::string_view absentMend = {};
};

std::span<const Report> reportTable();
// The row of a report, or nullptr when the program has none for it.
const Report* findReport(ReportKind kind, int number);

// The start of a report's hint line: "HP-IB error 100004", "BASIC error 61".
std::string reportLead(ReportKind kind, int number);
// The hint when the layer that failed left no words: what happened and what
// to try. A number without a row falls back on the default report's row.
std::string reportFallback(ReportKind kind, int number);
// What to try after a failure of that report; the default report's for a
// number without a row.
std::string_view reportMend(ReportKind kind, int number);
// The text of BASIC error number, as a report prints it: the row's, the
// language's for an error that the program never reports, else
// "Unprintable error".
std::string_view basicErrorText(int number);
