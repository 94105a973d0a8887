#include "server/vxi11_channels.h"

#include <time.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "backends/vxi11/rpc_channel.h"
#include "backends/vxi11/vxi11_codes.h"
#include "server/rpc_message.h"
#include "server/rpc_record.h"
#include "server/vxi11_service.h"
#include "vxi11_protocol.h"

namespace {

// The largest call: a device_write of the most data we take, and its header.
constexpr size_t MAX_RECORD = VXI11_MAX_DATA + 4096;
// A read buffer larger than this goes after its call, so that idle clients
// hold little.
constexpr size_t KEPT_READ_BUFFER = 64 * 1024;
// Until the first call gives its own io_timeout.
constexpr double INITIAL_TIMEOUT_SECONDS = 30;
constexpr uint32_t NULL_PROCEDURE = 0;
constexpr uint32_t SERVED_VERSION = 1;

Deadline deadlineAfter(u_long millis) { return Deadline::after(static_cast<double>(millis) / 1000); }

long lockWaitError(InstrumentLock::Wait wait) {
  switch (wait) {
    case InstrumentLock::Wait::FREE: return VXI11_OK;
    case InstrumentLock::Wait::TIMED_OUT: return VXI11_LOCKED;
    case InstrumentLock::Wait::CUT_SHORT: return VXI11_ABORT;
  }
  return VXI11_LOCKED;
}

template <class Result>
Text encoded(const RpcCall& call, bool_t (*resultXdr)(XDR*, Result*), Result& result) {
  std::optional<Text> reply = successReply(call.xid, xdrProc(resultXdr), &result);
  return reply ? *reply : acceptedReply(call.xid, SYSTEM_ERR);
}

// Decodes a call's arguments, serves them and encodes the result, which
// owns no memory of its own; GARBAGE_ARGS for arguments that do not decode.
template <class Args, class Result, class Serve>
Text served(const RpcCall& call, bool_t (*argsXdr)(XDR*, Args*),
            bool_t (*resultXdr)(XDR*, Result*), Serve serve) {
  Args args{};
  if (!decodeArguments(call.arguments, xdrProc(argsXdr), &args))
    return acceptedReply(call.xid, GARBAGE_ARGS);
  Result result{};
  serve(args, result);
  Text reply = encoded(call, resultXdr, result);
  ::xdr_free(xdrProc(argsXdr), reinterpret_cast<char*>(&args));
  return reply;
}

// The records of one connection, each a call of one program, answered in
// order.
class RecordChannel : public StreamHandler {
 public:
  explicit RecordChannel(uint32_t program) : program_(program), records_(MAX_RECORD) {}

  bool take(TextView bytes, const Send& send) override {
    while (!bytes.empty()) {
      size_t consumed = 0;
      const RecordAssembler::Step step = records_.take(bytes, consumed);
      bytes.remove_prefix(consumed);
      if (step == RecordAssembler::Step::TOO_LARGE) return false;
      if (step != RecordAssembler::Step::COMPLETE) continue;
      const std::optional<Text> reply = answer(records_.record());
      if (!reply || !send(*reply)) return false;
    }
    return true;
  }

 protected:
  // The reply to a call of one of the program's procedures (not the null
  // procedure); PROC_UNAVAIL for one it does not serve.
  virtual Text serve(const RpcCall& call) = 0;

 private:
  std::optional<Text> answer(TextView record) {
    RpcCall call;
    switch (decodeCall(record, call)) {
      case CallDecoding::NOT_A_CALL: return std::nullopt;
      case CallDecoding::WRONG_RPC_VERSION: return rpcMismatchReply(call.xid);
      case CallDecoding::CALL: break;
    }
    if (call.program != program_) return acceptedReply(call.xid, PROG_UNAVAIL);
    if (call.version != SERVED_VERSION) return acceptedReply(call.xid, PROG_MISMATCH);
    if (call.procedure == NULL_PROCEDURE) return acceptedReply(call.xid, SUCCESS);
    return serve(call);
  }

  const uint32_t program_;
  RecordAssembler records_;
};

class CoreChannel : public RecordChannel {
 public:
  CoreChannel(const Vxi11Setup& setup, int fd)
      : RecordChannel(DEVICE_CORE),
        setup_(setup),
        wait_(fd),
        bus_(setup.sim, INITIAL_TIMEOUT_SECONDS),
        service_(bus_, *setup.lock) {
    bus_.setWait([this](Deadline deadline) { return wait_.wait(deadline); });
  }
  ~CoreChannel() override {
    for (const long lid : lids_) {
      setup_.links->remove(lid);
      setup_.lock->release(lid);
    }
  }

 protected:
  Text serve(const RpcCall& call) override;

 private:
  struct Procedure {
    uint32_t number;
    Text (CoreChannel::*serve)(const RpcCall&);
  };
  static const Procedure PROCEDURES[];

  // With the waitlock flag, waits until no other link holds the lock.
  long admitted(long lid, long flags, u_long lockTimeout) {
    if ((flags & VXI11_FLAG_WAITLOCK) == 0) return VXI11_OK;
    return lockWaitError(setup_.lock->waitUntilFree(lid, deadlineAfter(lockTimeout), wait_));
  }

  // An operation on link lid, admitted past the lock as flags ask, whose
  // bus waits io_timeout bounds; device_abort may end either wait.
  long onBus(long lid, long flags, u_long lockTimeout, u_long ioTimeout,
             const std::function<long()>& operation) {
    wait_.begin(lid);
    long error = admitted(lid, flags, lockTimeout);
    if (error == VXI11_OK) {
      service_.setIoTimeout(ioTimeout);
      error = operation();
    }
    wait_.end();
    return wait_.interrupted() ? VXI11_ABORT : error;
  }

  long createLinkLocked(const Create_LinkParms& args, long& lid) {
    long error = service_.createLink(args.device ? args.device : "", lid);
    if (error != VXI11_OK || !args.lockDevice) return error;
    wait_.begin(0);
    error = lockWaitError(setup_.lock->waitUntilFree(lid, deadlineAfter(args.lock_timeout), wait_));
    if (error == VXI11_OK && !setup_.lock->take(lid)) error = VXI11_LOCKED;
    if (error == VXI11_OK) return error;
    service_.destroyLink(lid);
    lid = 0;
    return VXI11_LOCKED;
  }

  Text createLink(const RpcCall& call) {
    return served(call, xdr_Create_LinkParms, xdr_Create_LinkResp,
                  [this](Create_LinkParms& args, Create_LinkResp& result) {
                    result.error = createLinkLocked(args, result.lid);
                    if (result.error == VXI11_OK) {
                      lids_.insert(result.lid);
                      setup_.links->add(result.lid, &wait_);
                    }
                    result.abortPort = setup_.abortPort;
                    result.maxRecvSize = VXI11_MAX_DATA;
                  });
  }

  Text destroyLink(const RpcCall& call) {
    return served(call, xdr_Device_Link, xdr_Device_Error,
                  [this](Device_Link& lid, Device_Error& result) {
                    result.error = service_.destroyLink(lid);
                    if (result.error != VXI11_OK) return;
                    lids_.erase(lid);
                    setup_.links->remove(lid);
                  });
  }

  Text write(const RpcCall& call) {
    return served(call, xdr_Device_WriteParms, xdr_Device_WriteResp,
                  [this](Device_WriteParms& args, Device_WriteResp& result) {
                    const TextView data(args.data.data_val, args.data.data_len);
                    const bool end = (args.flags & VXI11_FLAG_END) != 0;
                    size_t written = 0;
                    result.error = onBus(args.lid, args.flags, args.lock_timeout,
                                         args.io_timeout, [&] {
                      return service_.write(args.lid, data, end, written);
                    });
                    result.size = written;
                  });
  }

  Text read(const RpcCall& call) {
    Text reply = served(call, xdr_Device_ReadParms, xdr_Device_ReadResp,
                        [this](Device_ReadParms& args, Device_ReadResp& result) {
                          readInto(args, result);
                        });
    if (readData_.size() > KEPT_READ_BUFFER) std::vector<char>().swap(readData_);
    return reply;
  }

  void readInto(const Device_ReadParms& args, Device_ReadResp& result) {
    const size_t size = std::min<size_t>(args.requestSize, VXI11_MAX_DATA);
    readData_.resize(std::max<size_t>(size, 1));
    const int termChar =
        (args.flags & VXI11_FLAG_TERMCHRSET) ? static_cast<unsigned char>(args.termChar) : -1;
    size_t stored = 0;
    result.error = onBus(args.lid, args.flags, args.lock_timeout, args.io_timeout, [&] {
      return service_.read(args.lid, readData_.data(), size, termChar, stored, result.reason);
    });
    result.data.data_val = readData_.data();
    result.data.data_len = static_cast<u_int>(stored);
    // A request larger than we serve at once has not reached its count.
    if (size < args.requestSize) result.reason &= ~VXI11_REASON_REQCNT;
  }

  Text readStatusByte(const RpcCall& call) {
    return served(call, xdr_Device_GenericParms, xdr_Device_ReadStbResp,
                  [this](Device_GenericParms& args, Device_ReadStbResp& result) {
                    result.error = onBus(args.lid, args.flags, args.lock_timeout,
                                         args.io_timeout, [&] {
                      return service_.readStatusByte(args.lid, result.stb);
                    });
                  });
  }

  // trigger, clear, remote and local: a link in, an error code out.
  Text generic(const RpcCall& call, long (Vxi11Service::*operation)(long)) {
    return served(call, xdr_Device_GenericParms, xdr_Device_Error,
                  [&](Device_GenericParms& args, Device_Error& result) {
                    result.error = onBus(args.lid, args.flags, args.lock_timeout,
                                         args.io_timeout,
                                         [&] { return (service_.*operation)(args.lid); });
                  });
  }
  Text trigger(const RpcCall& call) { return generic(call, &Vxi11Service::trigger); }
  Text clear(const RpcCall& call) { return generic(call, &Vxi11Service::clear); }
  Text remote(const RpcCall& call) { return generic(call, &Vxi11Service::remote); }
  Text local(const RpcCall& call) { return generic(call, &Vxi11Service::local); }

  Text lock(const RpcCall& call) {
    return served(call, xdr_Device_LockParms, xdr_Device_Error,
                  [this](Device_LockParms& args, Device_Error& result) {
                    result.error = onBus(args.lid, args.flags, args.lock_timeout, 0,
                                         [&] { return service_.lock(args.lid); });
                  });
  }

  Text unlock(const RpcCall& call) {
    return served(call, xdr_Device_Link, xdr_Device_Error,
                  [this](Device_Link& lid, Device_Error& result) {
                    result.error = service_.unlock(lid);
                  });
  }

  Text docmd(const RpcCall& call) {
    return served(call, xdr_Device_DocmdParms, xdr_Device_DocmdResp,
                  [this](Device_DocmdParms& args, Device_DocmdResp& result) {
                    const TextView dataIn(args.data_in.data_in_val, args.data_in.data_in_len);
                    result.error = onBus(args.lid, args.flags, args.lock_timeout,
                                         args.io_timeout, [&] {
                      return service_.docmd(args.lid, args.cmd, dataIn, args.network_order != 0,
                                            args.datasize, docmdAnswer_);
                    });
                    result.data_out.data_out_val = docmdAnswer_.data();
                    result.data_out.data_out_len = static_cast<u_int>(docmdAnswer_.size());
                  });
  }

  // The simulated bus never asserts SRQ, so the interrupt channel is
  // accepted and never used.
  Text createInterruptChannel(const RpcCall& call) {
    return served(call, xdr_Device_RemoteFunc, xdr_Device_Error,
                  [this](Device_RemoteFunc&, Device_Error& result) {
                    result.error = interruptChannel_ ? VXI11_CHANNEL_EXISTS : VXI11_OK;
                    interruptChannel_ = true;
                  });
  }

  Text destroyInterruptChannel(const RpcCall& call) {
    Device_Error result{interruptChannel_ ? VXI11_OK : VXI11_NO_CHANNEL};
    interruptChannel_ = false;
    return encoded(call, xdr_Device_Error, result);
  }

  Text enableSrq(const RpcCall& call) {
    return served(call, xdr_Device_EnableSrqParms, xdr_Device_Error,
                  [](Device_EnableSrqParms&, Device_Error& result) { result.error = VXI11_OK; });
  }

  const Vxi11Setup& setup_;
  CallWait wait_;
  SimulatedBus bus_;
  Vxi11Service service_;
  std::set<long> lids_;
  std::vector<char> readData_;
  Text docmdAnswer_;
  bool interruptChannel_ = false;
};

const CoreChannel::Procedure CoreChannel::PROCEDURES[] = {
    {create_link, &CoreChannel::createLink},
    {device_write, &CoreChannel::write},
    {device_read, &CoreChannel::read},
    {device_readstb, &CoreChannel::readStatusByte},
    {device_trigger, &CoreChannel::trigger},
    {device_clear, &CoreChannel::clear},
    {device_remote, &CoreChannel::remote},
    {device_local, &CoreChannel::local},
    {device_lock, &CoreChannel::lock},
    {device_unlock, &CoreChannel::unlock},
    {device_enable_srq, &CoreChannel::enableSrq},
    {device_docmd, &CoreChannel::docmd},
    {destroy_link, &CoreChannel::destroyLink},
    {create_intr_chan, &CoreChannel::createInterruptChannel},
    {destroy_intr_chan, &CoreChannel::destroyInterruptChannel},
};

Text CoreChannel::serve(const RpcCall& call) {
  for (const Procedure& procedure : PROCEDURES)
    if (procedure.number == call.procedure) return (this->*procedure.serve)(call);
  return acceptedReply(call.xid, PROC_UNAVAIL);
}

class AbortChannel : public RecordChannel {
 public:
  explicit AbortChannel(LinkDirectory& links) : RecordChannel(DEVICE_ASYNC), links_(links) {}

 protected:
  Text serve(const RpcCall& call) override {
    if (call.procedure != device_abort) return acceptedReply(call.xid, PROC_UNAVAIL);
    return served(call, xdr_Device_Link, xdr_Device_Error,
                  [this](Device_Link& lid, Device_Error& result) {
                    result.error = links_.interrupt(lid) ? VXI11_OK : VXI11_INVALID_LINK;
                  });
  }

 private:
  LinkDirectory& links_;
};

}  // namespace

void LinkDirectory::add(long lid, CallWait* wait) {
  const std::lock_guard<std::mutex> hold(mutex_);
  links_[lid] = wait;
}

void LinkDirectory::remove(long lid) {
  const std::lock_guard<std::mutex> hold(mutex_);
  links_.erase(lid);
}

bool LinkDirectory::interrupt(long lid) {
  const std::lock_guard<std::mutex> hold(mutex_);
  const auto found = links_.find(lid);
  if (found == links_.end()) return false;
  found->second->interruptCallOn(lid);
  return true;
}

std::unique_ptr<StreamHandler> vxi11CoreChannel(const Vxi11Setup& setup, int fd) {
  return std::make_unique<CoreChannel>(setup, fd);
}

std::unique_ptr<StreamHandler> vxi11AbortChannel(const Vxi11Setup& setup, int) {
  return std::make_unique<AbortChannel>(*setup.links);
}
