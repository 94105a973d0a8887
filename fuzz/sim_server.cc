// Any bytes as what a client sends qvx-sim-server on one connection, in
// pieces: the server's record assembly, its RPC call decoding and the XDR
// of every procedure's arguments take them, in process. Every answer is one
// whole record; and once that connection is gone, a well-formed client on
// a connection of its own is served: its link, its query and its answer.
//
// Input: byte 0 chooses the channel (bit 7: the abort channel, else the
// core channel) and the size of the pieces (its low 7 bits, plus one), the
// rest is the stream. The hostile connection's peer has gone, so that any
// wait of its calls ends at once instead of hanging the run.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "fuzz_check.h"
#include "server/rpc_test_client.h"
#include "server/vxi11_channels.h"

namespace {

using namespace servertest;

constexpr uint8_t ABORT_CHANNEL = 0x80;
constexpr size_t REPLY_HEADER = 28;  // record mark, xid, REPLY, accepted, verifier, status

uint32_t wordAt(TextView bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The state every connection shares, as in the server.
struct Shared {
  LinkDirectory links;
  InstrumentLock lock;
  Vxi11Setup setup{SimOptions{}, 1, &links, &lock};
};

// A socket pair: the server's end, and the client's, open or gone.
struct SocketPair {
  int server = -1;
  int client = -1;
  explicit SocketPair(bool clientGone) {
    int fds[2];
    require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
    server = fds[0];
    client = fds[1];
    if (clientGone) ::close(std::exchange(client, -1));
  }
  ~SocketPair() {
    ::close(server);
    if (client >= 0) ::close(client);
  }
};

bool wholeRecord(TextView reply) {
  return reply.size() >= 4 && (wordAt(reply, 0) & 0x7FFFFFFF) == reply.size() - 4 &&
         (wordAt(reply, 0) & 0x80000000u) != 0;
}

// One call of the well-formed client and its successful result.
Text served(StreamHandler& channel, uint32_t xid, uint32_t procedure, TextView arguments) {
  Text reply;
  const bool open = channel.take(callRecord(xid, CORE_PROGRAM, 1, procedure, arguments),
                                 [&](TextView bytes) {
                                   reply += bytes;
                                   return true;
                                 });
  require(open && wholeRecord(reply) && reply.size() >= REPLY_HEADER + 4,
          "a well-formed call gets one reply");
  require(wordAt(reply, 4) == xid && wordAt(reply, 24) == 0, "the reply answers the call");
  require(wordAt(reply, REPLY_HEADER) == 0, "the call succeeds");
  return reply.substr(REPLY_HEADER);
}

void expectAWellBehavedClientServed(Shared& shared) {
  SocketPair sockets(false);
  const auto channel = vxi11CoreChannel(shared.setup, sockets.server);
  const Text link = served(*channel, 1, CREATE_LINK, createLinkArguments("inst0"));
  const uint32_t lid = wordAt(link, 4);
  served(*channel, 2, DEVICE_WRITE, writeArguments(lid, "*IDN?\n"));
  const Text read = served(*channel, 3, DEVICE_READ, readArguments(lid, 100, 1000));
  require(read.size() >= 12 && read.substr(12, wordAt(read, 8)) == "QVX,SIMULATED,0,1.0\n",
          "the identification comes back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static Shared shared;
  const bool abortChannel = (data[0] & ABORT_CHANNEL) != 0;
  const size_t piece = (data[0] & 0x7F) + 1u;
  TextView stream = bytesOf(data + 1, size - 1);
  {
    SocketPair sockets(true);
    const auto channel = abortChannel ? vxi11AbortChannel(shared.setup, sockets.server)
                                      : vxi11CoreChannel(shared.setup, sockets.server);
    const StreamHandler::Send send = [](TextView reply) {
      require(wholeRecord(reply), "every answer is one whole record");
      return true;
    };
    while (!stream.empty()) {
      const size_t n = std::min(piece, stream.size());
      if (!channel->take(stream.substr(0, n), send)) break;
      stream.remove_prefix(n);
    }
  }
  expectAWellBehavedClientServed(shared);
  return 0;
}
