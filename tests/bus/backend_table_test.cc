// The README's table of the forms of QVX_INTERFACE against the back ends'
// table: each back end by its form, in the table's order, then the VISA
// names. (The usage prints the rows' forms, and the manual's test holds the
// page against the usage.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/backend_table.h"
#include "support/host_files.h"

namespace {

constexpr const char* FORMS_HEAD = "| form | what it reaches |";

// The first cell of each row of the README's table of forms, as written.
std::vector<std::string> readmeForms(TextView readme) {
  std::vector<std::string> forms;
  bool inTable = false;
  for (const std::string& line : linesOf(readme)) {
    if (line == FORMS_HEAD) {
      inTable = true;
    } else if (inTable && line.starts_with("| ")) {
      forms.push_back(line.substr(2, line.find(" | ", 2) - 2));
    } else if (inTable && !line.starts_with("|---")) {
      break;
    }
  }
  return forms;
}

TEST(BackendTable, TheReadmeNamesEveryBackEndByItsForm) {
  std::vector<std::string> expected;
  for (const BusBackendRow& row : busBackendTable())
    expected.push_back("`" + std::string(row.written) + "`");
  expected.push_back("VISA names");
  EXPECT_EQ(readmeForms(readHostFile(QVX_SOURCE_DIR "/README.md")), expected);
}

}  // namespace
