// The VXI-11 devices that the network server offers, on the simulated bus:
// the gateway's interface link "gpib0", its device links "gpib0,P[,S]", and
// "inst0", the instrument at primary address 1 offered as a LAN instrument.
//
// Device operations become the bus primitives that an in-process controller
// would use: device_write is the addressing bytes (UNL, our talk address, the
// device's listen address) and the data, EOI on the last byte with the END
// flag; device_read is UNL, our listen address, the device's talk address and
// a receive that ends at the count, at EOI or at the termination character,
// with the byte after a count held back for the next read; device_clear is
// SDC to the addressed device; device_readstb is a serial poll. On the
// interface link, data passes without addressing, device_clear is DCL, and
// device_docmd carries IFC, REN, commands with ATN and the bus status.
//
// Each client has a service of its own on a bus of its own, so that no
// client sees another's bytes or waits behind another's call; the lock is
// the one of the whole instrument, shared by every client's service. Link
// ids are unique in the process, so that the abort channel and the lock
// can name any link.
//
// Each operation returns a VXI-11 error code (Vxi11ErrorCode).
#pragma once

#include <cstddef>
#include <map>
#include <optional>

#include "backends/backend.h"
#include "backends/sim/simulated_bus.h"
#include "runtime/text.h"
#include "server/instrument_lock.h"

class Vxi11Service {
 public:
  // Links of one client at a time; create_link past it gives
  // VXI11_OUT_OF_RESOURCES.
  static constexpr size_t MAX_LINKS = 64;

  // A device_read ends with what came when its io_timeout passes.
  Vxi11Service(SimulatedBus& bus, InstrumentLock& lock) : bus_(bus), lock_(lock) {
    bus_.boundWholeReceives();
  }

  // Bounds the bus waits of the operations that follow.
  void setIoTimeout(unsigned long millis);

  long createLink(TextView device, long& lid);
  // Frees the lock when lid holds it.
  long destroyLink(long lid);

  long write(long lid, TextView data, bool end, size_t& written);
  // termChar: -1 for none.
  long read(long lid, char* buffer, size_t requestSize, int termChar, size_t& stored,
            long& reason);
  long clear(long lid);
  long trigger(long lid);
  long remote(long lid);
  long local(long lid);
  long readStatusByte(long lid, unsigned char& status);
  long lock(long lid);
  long unlock(long lid);
  long docmd(long lid, long command, TextView dataIn, bool networkOrder, long dataSize,
             Text& dataOut);

 private:
  struct Link {
    std::optional<DeviceAddress> device;  // none: the interface link
  };

  // The link, when it exists and is not kept out by another link's lock.
  long usable(long lid, const Link*& link) const;
  long addressAndSend(const Link& link, TextView command);
  long busStatus(int selector, int& value) const;

  SimulatedBus& bus_;
  InstrumentLock& lock_;
  std::map<long, Link> links_;
};
