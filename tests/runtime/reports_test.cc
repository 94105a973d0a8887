// The one table of reports, and the README's table and the manual's
// DIAGNOSTICS held against it: a row that differs, one that is missing and
// one too many each fail.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "runtime/reports.h"

namespace {

// A file that cannot be opened yields an empty string, not an error. readmeRows then finds no
// heading and returns no rows, so each row of the table shows up as a difference.
std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// QVX_SOURCE_DIR has to be a string literal, since it is joined to the path at compile time. The
// documents are thus found whatever directory the test runs in.
std::string readme() { return fileText(QVX_SOURCE_DIR "/README.md"); }
std::string manual() { return fileText(QVX_SOURCE_DIR "/man/cpy-qvx.1"); }

// The report's first column, as the README writes it.
std::string shownReport(const Report& report) {
  switch (report.kind) {
    case ReportKind::HPIB: return "HP-IB error # " + std::to_string(100000 + report.number);
    case ReportKind::BASIC: return "BASIC error # " + std::to_string(report.number);
    case ReportKind::DEFAULT: return "*text* in line N of module CPY-QVX";
    // Leaves the switch for the return below it, whose asterisks are escaped so that Markdown
    // shows them instead of setting the word in italics.
    case ReportKind::BREAK: break;
  }
  return "\\*Break\\*";
}

// Compared character for character, so a cell padded with extra spaces in the README counts as a
// difference.
std::string readmeRow(const Report& report) {
  return "| " + shownReport(report) + " | " + std::string(report.meaning) + " | " +
         std::string(report.causes) + " |";
}

// The rows of the README's report table, as written.
std::vector<std::string> readmeRows(const std::string& text) {
  std::vector<std::string> rows;
  // Searching from this heading keeps tables earlier in the README out of the result.
  const size_t section = text.find("### Reports and their hints");
  if (section == std::string::npos) return rows;
  std::istringstream lines(text.substr(section));
  std::string line;
  bool inTable = false;
  while (std::getline(lines, line)) {
    if (line.starts_with("| report |")) {
      inTable = true;
    } else if (inTable && line.starts_with("|---")) {
      continue;
    } else if (inTable && line.starts_with("| ")) {
      rows.push_back(line);
    } else if (inTable) {
      // The first line that is not a row ends the table, so later tables are not read.
      break;
    }
  }
  return rows;
}

// What differs between the README's table and the one table: its rows in
// order, one per report.
std::vector<std::string> readmeDifferences(const std::string& text) {
  std::vector<std::string> expected;
  for (const Report& report : reportTable()) expected.push_back(readmeRow(report));
  const std::vector<std::string> written = readmeRows(text);
  std::vector<std::string> differences;
  // Runs to the longer of the two lists, so a missing or surplus row is set against "(no row)".
  // Rows are matched by position: one missing from the middle makes the rows after it differ too.
  for (size_t i = 0; i < std::max(expected.size(), written.size()); ++i) {
    const std::string want = i < expected.size() ? expected[i] : "(no row)";
    const std::string have = i < written.size() ? written[i] : "(no row)";
    if (want != have) differences.push_back("README row " + std::to_string(i + 1) + ": " + have +
                                            "\n  the table's: " + want);
  }
  return differences;
}

// The manual names each numbered report with its own text beside it, as
// the report prints it: ".B HP-IB error # 100004 \c" and then
// ("HPIB: Timeout."), ".B BASIC error # 61 \c" and then (Disk full).
std::string manualEntry(const Report& report) {
  if (report.kind == ReportKind::HPIB)
    return ".B HP-IB error # " + std::to_string(100000 + report.number) + " \\c\n(\"" +
           std::string(report.text) + "\")\n";
  // Any kind but HPIB is written as BASIC, so callers pass numbered reports only.
  return ".B BASIC error # " + std::to_string(report.number) + " \\c\n(" +
         std::string(report.text) + ")\n";
}

// Works in two passes: the first looks for each numbered report's exact entry, the second counts
// entries to catch those the table does not have. The page must contain the DIAGNOSTICS heading,
// or substr throws.
std::vector<std::string> manualDifferences(const std::string& page) {
  std::vector<std::string> differences;
  const size_t section = page.find(".SH DIAGNOSTICS");
  // Subsections (.SS) stay in the slice, which ends at the next .SH. If there is none, the huge
  // length is cut to the end of the page.
  const std::string text = page.substr(section, page.find("\n.SH ", section + 1) - section);
  size_t numbered = 0;
  for (const Report& report : reportTable()) {
    if (report.kind != ReportKind::HPIB && report.kind != ReportKind::BASIC) continue;
    ++numbered;
    if (text.find(manualEntry(report)) == std::string::npos)
      differences.push_back("the manual has no entry\n" + manualEntry(report));
  }
  size_t entries = 0;
  for (const std::string_view lead : {".B HP-IB error # ", ".B BASIC error # "})
    for (size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) ++entries;
  // An entry the table lacks, or one written twice, passes the lookups above and shows only in
  // this count.
  if (entries != numbered)
    differences.push_back("the manual has " + std::to_string(entries) + " numbered reports, the "
                          "table " + std::to_string(numbered));
  return differences;
}

// No differences give an empty string, so comparing with "" passes, and a failure prints every
// difference.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A copy of text with its first `from` replaced by `to`.
std::string planted(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // replace would throw at npos, so a missing phrase leaves the text unchanged after the failure
  // is recorded.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Reports, EveryReportHasOneRowWithItsWords) {
  std::set<std::pair<int, int>> seen;
  for (const Report& report : reportTable()) {
    SCOPED_TRACE(reportLead(report.kind, report.number));
    // insert's second is false when the same kind and number came before.
    EXPECT_TRUE(seen.insert({static_cast<int>(report.kind), report.number}).second);
    EXPECT_FALSE(report.happened.empty());
    EXPECT_FALSE(report.mend.empty());
    EXPECT_FALSE(report.meaning.empty());
    EXPECT_FALSE(report.causes.empty());
    // Compares addresses: the lookup must return the table's own row, which is why the loop takes
    // references.
    EXPECT_EQ(findReport(report.kind, report.number), &report);
  }
  for (int k = 1; k <= 8; ++k) EXPECT_NE(findReport(ReportKind::HPIB, k), nullptr) << k;
}

TEST(Reports, LeadsNameTheReport) {
  EXPECT_EQ(reportLead(ReportKind::HPIB, 4), "HP-IB error 100004");
  EXPECT_EQ(reportLead(ReportKind::BASIC, 61), "BASIC error 61");
  EXPECT_EQ(reportLead(ReportKind::BREAK, 0), "*Break*");
  EXPECT_EQ(reportFallback(ReportKind::BASIC, 61),
            "the disk holding the file is full, or a file-size limit or quota was reached; free "
            "some room or write to another disk");
  // A number without a row falls back on the default report's row.
  EXPECT_EQ(reportMend(ReportKind::BASIC, 999), findReport(ReportKind::DEFAULT, 0)->mend);
}

TEST(Reports, TheReadmesTableIsTheOneTable) {
  EXPECT_EQ(joined(readmeDifferences(readme())), "");
}

TEST(Reports, TheManualNamesEveryNumberedReportWithItsText) {
  EXPECT_EQ(joined(manualDifferences(manual())), "");
}

// planted changes the first match in the whole document, so each phrase must occur first inside
// the part being compared.
TEST(Reports, APlantedDifferenceIsFound) {
  const std::string text = readme();
  EXPECT_FALSE(readmeDifferences(planted(text, "| disk full |", "| disk fool |")).empty());
  EXPECT_FALSE(readmeDifferences(planted(text, "| BASIC error # 63 |", "| BASIC error # 36 |")).empty());
  // The newline goes with the row. Otherwise an empty line would stay behind and end the table
  // there.
  const std::string row61 = readmeRow(*findReport(ReportKind::BASIC, 61)) + "\n";
  EXPECT_FALSE(readmeDifferences(planted(text, row61, "")).empty());
  const std::string page = manual();
  EXPECT_FALSE(manualDifferences(planted(page, "(Disk full)", "(Disk is full)")).empty());
  EXPECT_FALSE(manualDifferences(planted(page, "100004 \\c\n(\"HPIB: Timeout.\")",
                                         "100004 \\c\n(\"HPIB: Time-out.\")"))
                   .empty());
  // The real entries are untouched, so only the count, one above the table's, can find this one.
  EXPECT_FALSE(
      manualDifferences(planted(page, ".SS Other ends", ".B BASIC error # 99 \\c\n(Nothing)\n.SS Other ends"))
          .empty());
}

}  // namespace
