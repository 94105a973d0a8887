// The RPC channel's calls given up on: the reply of a call whose deadline
// passed and that was then given up on may still come, before the reply of
// the next call; it is dropped, however large, and never taken as the next
// call's answer.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstring>
#include <thread>

#include "backends/vxi11/fake_vxi11_server.h"
#include "backends/vxi11/rpc_channel.h"
#include "support/loopback_listener.h"
#include "support/manual_clock.h"

namespace {

using namespace vxi11test;

constexpr RpcProgram PROGRAM = {100000, 2};
constexpr uint32_t PROCEDURE = 3;

// One call's record from the peer's side: its xid.
uint32_t readCallXid(int fd) {
  uint32_t mark = 0;
  EXPECT_EQ(::recv(fd, &mark, 4, MSG_WAITALL), 4);
  Text body(ntohl(mark) & 0x7FFFFFFFu, '\0');
  EXPECT_EQ(::recv(fd, body.data(), body.size(), MSG_WAITALL), static_cast<ssize_t>(body.size()));
  uint32_t xid = 0;
  std::memcpy(&xid, body.data(), 4);
  return ntohl(xid);
}

// An accepted reply in one record, its result the words given.
Text replyRecord(uint32_t xid, const Text& result) {
  Xdr body;
  body.word(xid).word(1).word(0).word(0).word(0).word(0);  // REPLY, accepted, AUTH_NONE, SUCCESS
  body.bytes += result;
  Xdr framed;
  framed.word(0x80000000u | static_cast<uint32_t>(body.bytes.size()));
  return framed.bytes + body.bytes;
}

TEST(RpcChannelGivenUp, ALateReplyIsDroppedAndTheNextCallGetsItsOwn) {
  uint16_t port = 0;
  const int listener = listenOnLoopback(port);
  ASSERT_GE(listener, 0);
  std::string problem;
  auto channel = RpcChannel::connect("127.0.0.1", port, PROGRAM, Deadline::after(5), problem);
  ASSERT_TRUE(channel) << problem;
  const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);

  u_long argument = 7;
  u_long result = 0;
  {
    ManualClock clock;
    ClockScope scope(clock);
    const Outcome first = channel->call(PROCEDURE, xdrProc(::xdr_u_long), &argument,
                                        xdrProc(::xdr_u_long), &result, 4096, Deadline::after(1));
    EXPECT_EQ(first.ended, Ended::TIMED_OUT);
    EXPECT_TRUE(channel->inFlight());
    EXPECT_EQ(channel->finishInFlight(Deadline::after(0.1)).ended, Ended::TIMED_OUT);
    EXPECT_FALSE(channel->inFlight());
  }
  // Its reply, larger than the next call may have, comes before the next
  // call's own.
  const uint32_t late = readCallXid(peer);
  const Text lateReply = replyRecord(late, Xdr().word(111).bytes + Text(2000, '\x55'));
  ASSERT_EQ(::send(peer, lateReply.data(), lateReply.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(lateReply.size()));
  std::thread answering([peer] {
    const Text reply = replyRecord(readCallXid(peer), Xdr().word(222).bytes);
    ::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
  });
  const Outcome second = channel->call(PROCEDURE, xdrProc(::xdr_u_long), &argument,
                                       xdrProc(::xdr_u_long), &result, 64, Deadline::after(5));
  answering.join();
  EXPECT_TRUE(second.ok()) << second.words;
  EXPECT_EQ(result, 222u);
  ::close(peer);
  ::close(listener);
}

}  // namespace
