#include "command_line.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "bus/backend_table.h"
#include "console/keyboard.h"
#include "listing/listing.h"
#include "runtime/hints.h"
#include "runtime/option_answer.h"
#include "runtime/program_version.h"
#include "runtime/run_outcome.h"
#include "transfer/run_console.h"

namespace {

constexpr std::string_view USAGE_HEAD =
    "Usage: cpy-qvx [FILE]\n"
    "       cpy-qvx --list\n"
    "       cpy-qvx --help | -h | --version\n"
    "Copies a hardcopy (a screen image) from a QVX instrument over the IEEE 488\n"
    "bus into a file. It shows the instrument's hardcopy format, asks for a file\n"
    "name (an empty answer or q quits) and stores the image under that DOS name\n"
    "in upper case, shot.bmp as SHOT.BMP, with one dot for each 2000 bytes.\n"
    "\n"
    "  FILE       answers the question for the file name, as if typed and\n"
    "             followed by Enter; the exit status then tells the outcome:\n"
    "             0 done or quit, 1 an error report, 130 a break or SIGINT,\n"
    "             143 SIGTERM, 129 SIGHUP. Without FILE it is 0.\n"
    "  --list     prints the instruments it can reach, one a line: a value of\n"
    "             QVX_INTERFACE that reaches it and its answer to *IDN?\n"
    "\n"
    "Settings, from the environment:\n"
    "  QVX_INTERFACE  the interface and instrument at select code 7; gpib:0 when\n"
    "                 unset. Its forms, VISA names in any case; a part in [ ] may\n"
    "                 be left out, and [N] stands for a board number:\n";

constexpr std::string_view USAGE_TAIL =
    "  QVX_TIMEOUT    seconds, decimals allowed, that a wait for the instrument\n"
    "                 may last; 0 waits for ever; 30 when unset\n"
    "                 QVX_TIMEOUT=2.5\n"
    "  QVX_GATEWAY_READ  bytes, 2000 to 65536, that each read behind a VXI-11\n"
    "                 gateway asks for, for a slow network: the instrument sees\n"
    "                 fewer, longer reads of the same bytes; none when unset\n"
    "                 QVX_GATEWAY_READ=65536\n"
    "  QVX_TRACE      a file that the wire trace is appended to, a line for each\n"
    "                 exchange with the board, gateway or instrument (sim has no\n"
    "                 wire: sim:trace=PATH shows its bus); none when unset\n"
    "                 QVX_TRACE=wire.trace\n"
    "\n"
    "The manual, man cpy-qvx, says the rest: every report and what to do about\n"
    "it, the wire trace's lines, what --list looks at, and the simulator's keys.\n";

struct VisaForm {
  std::string_view written;
  std::string_view meaning;
  std::string_view example;
};

// The VISA names of QVX_INTERFACE, after the back ends' own forms, in the
// order the manual page gives them.
constexpr VisaForm VISA_FORMS[] = {
    {"GPIB[N]::PAD[::SAD]::INSTR", "linux-gpib board N, the instrument at address PAD",
     "GPIB0::5::INSTR"},
    {"TCPIP[N]::HOST[::gpib0,PAD]::INSTR", "the instrument at address PAD behind a VXI-11 gateway",
     "TCPIP::192.0.2.10::gpib0,5::INSTR"},
    {"TCPIP[N]::HOST[::inst0]::INSTR", "a LAN instrument over VXI-11", "TCPIP::192.0.2.12::INSTR"},
    {"TCPIP[N]::HOST::hislip0[,PORT]::INSTR", "a LAN instrument over HiSLIP",
     "TCPIP::192.0.2.11::hislip0::INSTR"},
    {"USB[N]::VID::PID::SERIAL[::IFACE]::INSTR",
     "a usbtmc device found by vendor, product and serial number",
     "USB::0x1234::0x5678::SN0042::INSTR"},
};

// A form's three lines: the form, what it reaches (each of its lines
// indented), an example.
void appendForm(std::string& text, std::string_view written, std::string_view meaning,
                std::string_view example) {
  text.append("    ").append(written).append("\n");
  for (size_t from = 0; from < meaning.size();) {
    const size_t end = std::min(meaning.find('\n', from), meaning.size());
    text.append("        ").append(meaning.substr(from, end - from)).append("\n");
    from = end + 1;
  }
  text.append("        QVX_INTERFACE=").append(example).append("\n");
}

std::string usage() {
  std::string text(USAGE_HEAD);
  for (const BusBackendRow& row : busBackendTable())
    appendForm(text, row.written, row.meaning, row.example);
  for (const VisaForm& form : VISA_FORMS) appendForm(text, form.written, form.meaning, form.example);
  return text.append(USAGE_TAIL);
}

int answerHelp() { return answerOnStandardOutput("cpy-qvx", usage()); }
int answerVersion() {
  return answerOnStandardOutput("cpy-qvx", Text(PROGRAM_AND_VERSION) + "\n");
}
int answerList() { listInstruments(); }

struct Option {
  std::string_view name;
  OptionAnswer answer;
};

// The options that answer in place of a run.
constexpr Option OPTIONS[] = {
    {"--help", answerHelp},
    {"-h", answerHelp},
    {"--version", answerVersion},
    {"--list", answerList},
};

OptionAnswer answerOf(std::string_view argument) {
  for (const Option& option : OPTIONS)
    if (option.name == argument) return option.answer;
  return nullptr;
}

bool isOption(std::string_view argument) { return argument.size() >= 2 && argument[0] == '-'; }

constexpr std::string_view USAGE_LINE =
    "usage: cpy-qvx [--] [FILE] | cpy-qvx --list | cpy-qvx --help | -h | --version";

Text refusal(std::string_view what, std::string_view argument, std::string_view why) {
  return Text(what) + " '" + Text(argument) + "'" + Text(why) + "; " + Text(USAGE_LINE);
}

// --list takes nothing beside it, before or after: the first other
// argument refuses the command line.
void refuseBesideList(CommandLine& commandLine, int argc, const char* const* argv, int list) {
  for (int i = 1; i < argc; ++i) {
    if (i == list) continue;
    commandLine.answer = nullptr;
    commandLine.refused = refusal("an argument", argv[i], " beside --list, which takes none");
    return;
  }
}

// Where --list stands among the options from the answering one at from
// on (the options end at "--"), or 0.
int listFrom(int argc, const char* const* argv, int from) {
  for (int i = from; i < argc && std::string_view(argv[i]) != "--"; ++i)
    if (answerOf(argv[i]) == answerList) return i;
  return 0;
}

}  // namespace

// As GNU tools read theirs: the options, wherever they stand, in order, the
// first that answers or is unknown deciding; then the one file name.
CommandLine readCommandLine(int argc, const char* const* argv) {
  CommandLine commandLine;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (optionsEnded || !isOption(argument)) {
      if (!commandLine.fileName)
        commandLine.fileName = Text(argument);
      else if (!commandLine.refused)
        commandLine.refused = refusal("a second file name", argument, ": one FILE is taken");
    } else if (argument == "--") {
      optionsEnded = true;
    } else if ((commandLine.answer = answerOf(argument)) != nullptr) {
      commandLine.refused.reset();
      if (const int list = listFrom(argc, argv, i); list > 0)
        refuseBesideList(commandLine, argc, argv, list);
      return commandLine;
    } else {
      commandLine.refused = refusal("unknown option", argument, "");
      return commandLine;
    }
  }
  return commandLine;
}

int refuseCommandLine(const CommandLine& commandLine) {
  writeHint(*commandLine.refused);
  return 2;
}

void answerFileNamePrompt(const CommandLine& commandLine) {
  if (!commandLine.fileName) return;
  runConsole().keyboard().typedBeforeStart(*commandLine.fileName + "\r");
  tellOutcomeByExitStatus();
}
