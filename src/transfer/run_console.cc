#include "transfer/run_console.h"

#include "console/input_line.h"

namespace {
Console* current = nullptr;
}  // namespace

void useRunConsole(Console& console) { current = &console; }
Console& runConsole() { return *current; }

void consoleStart() { current->start(); }
void consoleFinish() { current->finish(); }
const ConsoleState& consoleState() { return current->state(); }

void printText(TextView text, ItemEnd end) { current->printText(text, end); }
void printInt16(int16_t value, ItemEnd end) { current->printInt16(value, end); }
void printInt32(int32_t value, ItemEnd end) { current->printInt32(value, end); }
void printSingle(float value, ItemEnd end) { current->printSingle(value, end); }
void writeDirect(TextView bytes) { current->writeDirect(bytes); }
void newLineDirect() { current->newLineDirect(); }
void soundBell() { current->soundBell(); }
void consoleEndPrompt() { current->endPrompt(); }
Text inputText(TextView prompt) { return inputText(*current, prompt); }
