// The simulated QVX instrument on the bus at one primary address.
//
// Its IEEE 488.1 side: it is addressed to listen and to talk by the command
// bytes it sees (its listen and talk addresses, UNL, UNT, another talker's
// address), performs DCL, and SDC while addressed to listen, and answers a
// serial poll (SPE, SPD) with its status byte. IFC unaddresses it.
//
// Its IEEE 488.2 side: the data bytes it receives as listener collect in
// its input buffer until a line feed or a byte sent with EOI ends the
// program message, which it then parses and executes. The answers to the
// queries of one message form one response message, the answers joined by
// ";" and ended by a line feed sent with EOI; "HARDcopy STARt" (or
// "HARDcopy:STARt") queues the image after it, its last byte sent with EOI.
// The first byte of a new program message while output is still queued
// discards that output (the query is interrupted). A device clear empties
// the input buffer and the output queue.
//
// Commands: *IDN?, *RST, *CLS, *ESR?, HEADer ON|OFF, HEADer?, VERBose
// ON|OFF, VERBose?, HARDcopy:FORMat?, HARDcopy STARt, HARDcopy:STARt.
// With HEADer on, a query's answer starts with its header, in long form
// when VERBose is on and in short form when it is off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "backends/sim/hardcopy_image.h"
#include "backends/sim/message_parser.h"
#include "runtime/text.h"

struct InstrumentSetup {
  int primaryAddress = 1;
  Text format = "BMP";                  // the answer to HARDcopy:FORMat?
  std::optional<uint64_t> imageSize;    // the numbered pattern; else the picture
  std::optional<uint64_t> stallAfter;   // the image stops after this many bytes, with no EOI
};

class QvxInstrument {
 public:
  explicit QvxInstrument(const InstrumentSetup& setup);

  void interfaceClear();
  // One byte sent with ATN asserted.
  void command(unsigned char byte);
  bool listening() const { return listener_; }
  bool talking() const { return talker_; }

  // Data bytes received as listener, EOI with the last one when eoiOnLast.
  void listen(const char* bytes, size_t n, bool eoiOnLast);
  // Sends up to max bytes as talker into out, ending early after a byte
  // equal to stopByte (-1: none) and after the byte that carries EOI.
  // Returns how many it sent, 0 when it has nothing to send now; eoi tells
  // whether the last one carried EOI. Bytes it did not send stay queued.
  size_t talk(char* out, size_t max, int stopByte, bool& eoi);

  // MAV (16) while output is queued, ESB (32) while the event status
  // register is not 0.
  unsigned char statusByte() const;

 private:
  struct Response {
    Text text;           // the response message; empty for the image
    bool image = false;
    uint64_t length = 0;
    uint64_t sent = 0;
    bool eoiAtEnd = true;
  };
  // n bytes of the response from offset bytes after what was sent.
  void copyResponse(const Response& response, uint64_t offset, char* out, size_t n) const;
  // The bytes to send up to and with the first stop byte among the next n.
  size_t copyToStop(const Response& response, char* out, size_t n, char stop) const;
  // What one program message produces.
  struct Reply {
    std::vector<Text> answers;
    bool startImage = false;
  };
  struct Command;
  static const Command COMMANDS[];

  void deviceClear();
  void receive(const char* bytes, size_t n);
  void endMessage();
  void execute(const ProgramUnit& unit, Reply& reply);
  Text withHeader(TextView header, TextView value) const;
  // ON, OFF or a number (not 0: on); anything else is a command error.
  void setSwitch(bool& setting, const ProgramUnit& unit);

  void identify(const ProgramUnit&, Reply& reply);
  void reset(const ProgramUnit&, Reply& reply);
  void clearStatus(const ProgramUnit&, Reply& reply);
  void eventStatus(const ProgramUnit&, Reply& reply);
  void setHeader(const ProgramUnit& unit, Reply& reply);
  void queryHeader(const ProgramUnit&, Reply& reply);
  void setVerbose(const ProgramUnit& unit, Reply& reply);
  void queryVerbose(const ProgramUnit&, Reply& reply);
  void queryFormat(const ProgramUnit&, Reply& reply);
  void hardcopy(const ProgramUnit& unit, Reply& reply);
  void startHardcopy(const ProgramUnit&, Reply& reply);

  const int address_;
  const Text format_;
  const HardcopyImage image_;
  const std::optional<uint64_t> stallAfter_;

  bool listener_ = false;
  bool talker_ = false;
  bool serialPoll_ = false;
  bool header_ = true;
  bool verbose_ = true;
  unsigned char eventStatus_ = 0;

  Text input_;
  bool messageStarted_ = false;
  bool inputOverflow_ = false;
  std::deque<Response> output_;
};
