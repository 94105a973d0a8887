// The program: start-up, then the transfer from the banner to "Done.".
#pragma once

[[noreturn]] void runProgram();
