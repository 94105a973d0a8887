// The transfer sequence. Every line below that calls statement() is one
// statement of the program: an error raised inside it abandons the rest of
// it, and only error 53 lets the sequence go on with the next one.
#include "transfer/sequence.h"

#include <cstdint>
#include <string>
#include <utility>

#include "bus/adapter.h"
#include "bus/error_state.h"
#include "console/console.h"
#include "console/input_line.h"
#include "files/files.h"
#include "transfer/trap.h"

namespace {

constexpr TextView BANNER = "Utility for transferring hardcopy images from QVX to PC, version 1.0";
constexpr TextView FORMAT_QUERY = "header off;:verbose on;:hardcopy:format?";
constexpr TextView HARDCOPY_START = "hardcopy start";
constexpr int REPLY_BUFFER_LENGTH = 200;
constexpr int16_t REPLY_MAX_COUNT = 80;
constexpr int16_t CHUNK_MAX_COUNT = 2000;
constexpr int CHUNK_BUFFER_LENGTH = 2001;

// The program's variables; they live for the whole run.
BusErrorState errorState;
int32_t interfaceSelectCode = 0;
int32_t instrumentAddress = 0;
Text matchText;
int16_t matchFlag = 0;
int16_t eoiFlag = 0;
Text commandText;
int16_t commandLength = 0;
Text formatReply;
int16_t maxCount = 0;
int16_t actualCount = 0;
Text hardcopyFileName;
Text chunkBuffer;
int16_t terminationReason = 0;
// Not the program's own: what a failure's hint says was waited for.
int32_t imageBytesReceived = 0;

// The bus check that follows every bus operation: a failure is raised with
// the words that the operation returned, for the report's hint.
void checkBus(std::string failureWords) {
  if (errorState.busErrorCode != NO_BUS_ERROR)
    raiseError(static_cast<int16_t>(BUS_ERROR_TRAP), std::move(failureWords));
}

void startUp() {
  auto line0 = [](auto body) { statement(STARTUP_LINE_NUMBER, body); };
  line0([] { errorState.busErrorCode = 0; });
  line0([] { errorState.busErrorText = Text(BUS_ERROR_TEXT_LENGTH, ' '); });
  line0([] { errorState.busErrorSource = Text(BUS_ERROR_SOURCE_LENGTH, ' '); });
  line0([] { errorState.busLastError = 0; });
  line0([] {
    busRegisterErrorState(errorState.busErrorCode, errorState.busErrorText,
                          errorState.busErrorSource, errorState.busLastError);
  });
  line0([] { installErrorTrap(errorState); });
}

bool isQuitAnswer(const Text& name) {
  if (name.empty()) return true;
  return name.size() == 1 && (name[0] == 'q' || name[0] == 'Q');
}

std::string chunkWaitWords() {
  if (imageBytesReceived == 0) return "the first chunk of the image";
  return "a chunk of the image after its first " + std::to_string(imageBytesReceived) + " bytes";
}

void transferChunks() {
  do {
    statement(MAIN_LINE_NUMBER, [] { chunkBuffer.assign(CHUNK_BUFFER_LENGTH, ' '); });
    statement(MAIN_LINE_NUMBER, [] {
      checkBus(busEnterString(instrumentAddress, chunkBuffer, maxCount, actualCount,
                              {chunkWaitWords(), static_cast<size_t>(imageBytesReceived)}));
      imageBytesReceived += actualCount;
    });
    statement(MAIN_LINE_NUMBER, [] {
      fileWriteText(OUTPUT_FILE_NUMBER, TextView(chunkBuffer).substr(0, actualCount));
    });
    statement(MAIN_LINE_NUMBER, [] { printText(".", ITEM_JOIN); });
    statement(MAIN_LINE_NUMBER, [] {
      terminationReason = 0;
      checkBus(busTerminationReason(interfaceSelectCode, terminationReason));
    });
  } while (terminationReason == BUS_TERM_COUNT);
}

void transferSequence() {
  auto line99 = [](auto body) { statement(MAIN_LINE_NUMBER, body); };
  line99([] { printText("", ITEM_END_LINE); });
  line99([] { printText(BANNER, ITEM_END_LINE); });
  line99([] {
    interfaceSelectCode = 7;
    instrumentAddress = 701;
  });
  line99([] {
    checkBus(busReset(interfaceSelectCode, {"the interface to reset the bus with IFC and REN"}));
  });
  line99([] {
    checkBus(busClear(interfaceSelectCode, {"the interface to clear the bus with DCL"}));
  });
  line99([] {
    matchText = Text(1, '\n');
    matchFlag = 0;
    checkBus(busSetMatch(interfaceSelectCode, matchText, matchFlag));
  });
  line99([] { eoiFlag = 1; checkBus(busSetEoi(interfaceSelectCode, eoiFlag)); });
  line99([] {
    commandText = FORMAT_QUERY;
    commandLength = static_cast<int16_t>(commandText.size());
    checkBus(busOutputString(instrumentAddress, commandText, commandLength,
                             {"the instrument to take the format query"}));
  });
  line99([] {
    formatReply.assign(REPLY_BUFFER_LENGTH, ' ');
    maxCount = REPLY_MAX_COUNT;
    actualCount = 0;
    checkBus(busEnterString(instrumentAddress, formatReply, maxCount, actualCount,
                            {"the format answer"}));
  });
  line99([] {
    Text shown = "Current hardcopy format in QVX : ";
    shown.append(formatReply, 0, static_cast<size_t>(actualCount));
    printText(shown, ITEM_END_LINE);
  });
  line99([] { printText("Filename to store hardcopy ( or 'q' to quit ) : ", ITEM_JOIN); });
  line99([] { hardcopyFileName = inputText(""); });
  if (isQuitAnswer(hardcopyFileName)) endNormally();
  line99([] { fileDelete(hardcopyFileName); });
  line99([] {
    commandText = HARDCOPY_START;
    commandLength = static_cast<int16_t>(commandText.size());
    checkBus(busOutputString(instrumentAddress, commandText, commandLength,
                             {"the instrument to take \"hardcopy start\""}));
  });
  line99([] { fileOpenAppend(hardcopyFileName, OUTPUT_FILE_NUMBER); });
  line99([] {
    maxCount = CHUNK_MAX_COUNT;
    actualCount = 0;
  });
  line99([] { printText("Transferring ", ITEM_JOIN); });
  transferChunks();
  line99([] { fileClose(OUTPUT_FILE_NUMBER); });
  line99([] { printText("", ITEM_END_LINE); });
  line99([] { printText("Done.", ITEM_END_LINE); });
  line99([] { printText("", ITEM_END_LINE); });
}

}  // namespace

void runProgram() {
  startUp();
  transferSequence();
  endNormally();
}
