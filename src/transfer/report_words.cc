#include "transfer/report_words.h"

#include <unistd.h>

#include <cmath>

#include "files/files.h"

std::string reportHintLine(ReportKind kind, int number, const std::string& words) {
  return reportLead(kind, number) + ": " + (words.empty() ? reportFallback(kind, number) : words);
}

std::string defaultReportHintLine(int16_t number, int32_t line, const std::string& words) {
  const std::string lead = std::string(basicErrorText(number)) + " in line " + std::to_string(line);
  return lead + ": " + (words.empty() ? reportFallback(ReportKind::BASIC, number) : words);
}

int busErrorNumberOf(float code) {
  const long number = std::lround(code);
  return number == 0 ? 0 : static_cast<int>(number - 100000);
}

namespace {

struct PlaceWords {
  FilePlace place;
  const char* happened;
};

// What became of the file's path while the copy ran, when it no longer
// names the file that took the bytes.
constexpr PlaceWords LOST_PLACES[] = {
    {FilePlace::REMOVED, "the file was removed"},
    {FilePlace::DIRECTORY_REMOVED, "its directory was removed or replaced"},
    {FilePlace::REPLACED_BY_LINK, "the file was replaced by a symbolic link"},
    {FilePlace::REPLACED, "the file was replaced by another"},
};

std::string lostWords(const FileOutcome& written, FilePlace place) {
  for (const PlaceWords& lost : LOST_PLACES)
    if (lost.place == place)
      return std::to_string(written.bytesKept) + " bytes of the image were written to " +
             written.hostPath + ", but " + lost.happened +
             " while the copy ran, so they are not there";
  return "";
}

// Whose the replaced file was: a file that this same run was writing (its
// trace, or a standard stream redirected there) is said to be so.
std::string replacedWhose(int ownDescriptor) {
  if (ownDescriptor == STDOUT_FILENO) return "that was this run's own standard output";
  if (ownDescriptor == STDERR_FILENO) return "that was this run's own standard error";
  if (ownDescriptor >= 0) return "that this same run was writing to";
  return "that was there before";
}

}  // namespace

std::string keptWords() {
  const FileOutcome kept = fileOutcome(OUTPUT_FILE_NUMBER);
  if (!kept.opened) return "";
  if (const FilePlace place = filePlace(OUTPUT_FILE_NUMBER); place != FilePlace::KEPT)
    return lostWords(kept, place);
  std::string words =
      std::to_string(kept.bytesKept) + " bytes of the image were kept in " + kept.hostPath;
  const DeletedFile replaced = fileLastDeleted();
  if (replaced.deleted && replaced.hostPath == kept.hostPath)
    words += ", in place of the file of " + std::to_string(replaced.bytes) + " bytes " +
             replacedWhose(replaced.ownDescriptor);
  return words;
}

std::string breakWords(SignalKind kind) {
  std::string words = kind == SignalKind::INTERRUPT
                          ? "a break (Ctrl-C or SIGINT) ended the run"
                          : std::string(terminationSignalName()) + " ended the run";
  const std::string kept = keptWords();
  if (kept.empty()) return words + " before the image's file was opened; no file was written";
  return words + ": " + kept + "; run again for the whole image";
}
