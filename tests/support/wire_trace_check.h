// The wire trace (QVX_TRACE) as a reader of its file relies on it, checked
// whole: each run's header first, "0.000000 run DATE cpy-qvx VERSION
// QVX_INTERFACE=SETTING pid PID" (DATE ISO 8601 in UTC), then lines of
// "SECONDS LAYER WHAT", each ended by a line feed; SECONDS
// with six decimals, never going back; LAYER the trace layer of a back
// end's row (bus/backend_table.h); WHAT printable ASCII in which every quoted string is data as the
// trace shows it: printable ASCII as itself, \" \\ \n \r \t, any other byte
// as \xHH (upper case), at most 64 bytes, "..." when more were cut, then
// the whole count, " (1 byte)" or " (N bytes)".
//
//   EXPECT_TRUE(isWireTrace(readHostFile(path), "vxi11"));
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "bus/backend_table.h"
#include "runtime/text.h"

struct WireTraceLine {
  double seconds = 0;
  std::string layer;
  std::string what;
};

namespace wiretracecheck {

// One quoted string from text[at] (its opening quote) on, with its count;
// at moves past it. Empty when it is well formed, else what is wrong.
inline std::string quotedString(const std::string& text, size_t& at) {
  size_t shown = 0;
  for (++at; at < text.size() && text[at] != '"'; ++shown) {
    const char c = text[at];
    if (c < 0x20 || c > 0x7E) return "a byte that is not printable ASCII in a quoted string";
    if (c != '\\') {
      ++at;
      continue;
    }
    static const std::regex ESCAPE(R"(\\(["\\nrt]|x[0-9A-F]{2}))");
    std::smatch escape;
    const std::string rest = text.substr(at, 4);
    if (!std::regex_search(rest, escape, ESCAPE, std::regex_constants::match_continuous))
      return "an escape that is none of \\\" \\\\ \\n \\r \\t \\xHH";
    if (escape[1].str()[0] == 'x') {
      const long code = std::strtol(escape[1].str().c_str() + 1, nullptr, 16);
      if (code == '\n' || code == '\r' || code == '\t' || (code >= 0x20 && code <= 0x7E))
        return "\\x for a byte that has a shorter form";
    }
    at += static_cast<size_t>(escape.length());
  }
  if (at >= text.size()) return "a quoted string without its closing quote";
  ++at;
  static const std::regex COUNT(R"((\.\.\.)? \((\d+) (byte|bytes)\))");
  std::smatch count;
  const std::string rest = text.substr(at);
  if (!std::regex_search(rest, count, COUNT, std::regex_constants::match_continuous))
    return "a quoted string without its count";
  const size_t whole = std::stoul(count[2]);
  const bool cut = count[1].matched;
  if (count[3] != (whole == 1 ? "byte" : "bytes")) return "\"byte\" and \"bytes\" mixed up";
  if (shown > 64) return "more than 64 bytes shown";
  if (cut ? (shown != 64 || whole <= 64) : shown != whole)
    return "a count that does not fit the bytes shown";
  at += static_cast<size_t>(count.length());
  return "";
}

// What is wrong with WHAT, or empty.
inline std::string whatProblem(const std::string& what) {
  for (size_t at = 0; at < what.size();) {
    if (what[at] == '"') {
      if (std::string problem = quotedString(what, at); !problem.empty()) return problem;
    } else if (what[at] < 0x20 || what[at] > 0x7E) {
      return "a byte that is not printable ASCII";
    } else {
      ++at;
    }
  }
  return "";
}

// The layers that a line may name, as alternatives of a pattern: those of
// the back ends that have a wire.
inline std::string layerPattern() {
  std::string layers;
  for (const BusBackendRow& row : busBackendTable())
    if (!row.traceLayer.empty()) layers += (layers.empty() ? "" : "|") + std::string(row.traceLayer);
  return layers;
}

}  // namespace wiretracecheck

// The lines of a whole trace file, headers left out; nothing, and the first
// fault in problem, when it is not such a trace (an empty file is one, of
// no lines).
inline std::vector<WireTraceLine> parseWireTrace(TextView file, std::string& problem) {
  static const std::regex LINE(R"((\d+\.\d{6}) ()" + wiretracecheck::layerPattern() + R"() (.+))");
  static const std::regex HEADER(
      R"(0\.000000 run \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ cpy-qvx \S+ QVX_INTERFACE=[!-~]* pid \d+)");
  bool runBegun = false;
  bool startsRun = false;  // the line after a header: the clock starts again
  std::vector<WireTraceLine> lines;
  problem.clear();
  if (!file.empty() && file.back() != '\n') problem = "the last line has no line feed";
  for (size_t from = 0; problem.empty() && from < file.size();) {
    const size_t end = file.find('\n', from);
    const std::string text(file.substr(from, end - from));
    from = end + 1;
    const std::string where = "line " + std::to_string(lines.size() + 1) + " (" + text + "): ";
    if (text.rfind("0.000000 run ", 0) == 0) {
      if (!std::regex_match(text, HEADER)) problem = where + "not a run's header";
      runBegun = startsRun = true;
      continue;
    }
    if (!runBegun) {
      problem = where + "a line before the run's header";
      break;
    }
    std::smatch parts;
    if (!std::regex_match(text, parts, LINE)) {
      problem = where + "not \"SECONDS LAYER WHAT\"";
      break;
    }
    WireTraceLine line{std::stod(parts[1]), parts[2], parts[3]};
    if (!lines.empty() && line.seconds < lines.back().seconds && !startsRun)
      problem = where + "the time goes back";
    if (const std::string fault = wiretracecheck::whatProblem(line.what); !fault.empty())
      problem = where + fault;
    startsRun = false;
    lines.push_back(std::move(line));
  }
  if (!problem.empty()) lines.clear();
  return lines;
}

// A trace of at least one line, all of them of layer.
inline ::testing::AssertionResult isWireTrace(TextView file, const std::string& layer) {
  std::string problem;
  const std::vector<WireTraceLine> lines = parseWireTrace(file, problem);
  if (!problem.empty()) return ::testing::AssertionFailure() << problem;
  if (lines.empty()) return ::testing::AssertionFailure() << "an empty trace";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].layer != layer)
      return ::testing::AssertionFailure()
             << "line " << i + 1 << " is of layer " << lines[i].layer << ", not " << layer;
  }
  return ::testing::AssertionSuccess();
}
