// The run's one console and the operations on it that the transfer, the
// trap and the ends use by name. main makes the console, hands it here
// before the break handlers are installed, and starts it; from then on it
// lives until the process exits.
#pragma once

#include "console/console.h"

void useRunConsole(Console& console);
Console& runConsole();

void consoleStart();
void consoleFinish();
const ConsoleState& consoleState();

void printText(TextView text, ItemEnd end);
void printInt16(int16_t value, ItemEnd end);
void printInt32(int32_t value, ItemEnd end);
void printSingle(float value, ItemEnd end);
void writeDirect(TextView bytes);
void newLineDirect();
void soundBell();
void consoleEndPrompt();
// The input line (console/input_line.h) on the run's console.
Text inputText(TextView prompt);
