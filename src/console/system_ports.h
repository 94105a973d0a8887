// The console's ports on the program's own standard streams and terminal.
#pragma once

#include "console/console_ports.h"
#include "console/descriptor_input.h"
#include "console/descriptor_sink.h"
#include "console/terminal.h"

class SystemPorts : public ConsolePorts {
 public:
  // Standard input and output tested for redirection (isatty), the terminal
  // found and put into key mode, its size read and its cursor asked for.
  ConsoleFound open() override;
  OutputSink& standardOutput() override { return standardOutput_; }
  OutputSink& terminal() override { return terminal_.output(); }
  KeyboardInput& keyboard() override { return keyboard_; }
  void restoreModes() override { terminal_.restoreModes(); }

 private:
  void findCursor(ConsoleFound& found);

  Terminal terminal_;
  DescriptorSink standardOutput_{1};
  DescriptorInput keyboard_{0};
};
