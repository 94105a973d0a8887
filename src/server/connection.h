// One client connection, served on a thread of its own, whatever protocol
// it speaks: the thread takes the bytes as they come and hands them to the
// protocol's handler, which answers through send. A client that sends half
// a message, or nothing, keeps only its own thread waiting, in recv, at no
// CPU; one that reads nothing keeps its thread waiting in send once the
// socket's buffers are full, with at most one answer of its own in hand.
#pragma once

#include <functional>
#include <memory>

#include "runtime/text.h"

class StreamHandler {
 public:
  using Send = std::function<bool(TextView)>;  // false: the connection is gone
  virtual ~StreamHandler() = default;
  // Takes the next bytes of the stream, in pieces of any size, and sends
  // the answers to what they complete. False closes the connection.
  virtual bool take(TextView bytes, const Send& send) = 0;
};

// Makes the handler of the connection on fd (the handler may watch fd, as
// waits do for its closing).
using HandlerFactory = std::function<std::unique_ptr<StreamHandler>(int fd)>;

// Sends all of bytes on fd, waiting for room as long as it takes; false
// when the connection is gone.
bool sendAll(int fd, TextView bytes);

// Descriptors that a connection's thread may take for a moment beside its
// socket: in a checked build, the sanitizers' check of an object's type
// probes the object's memory through a pipe, and reports the object as
// corrupt when no descriptor is left for it.
constexpr int THREAD_CHECK_DESCRIPTORS = QVX_CHECK_DESCRIPTORS;

// The connections being served, from any thread: each counts until its
// descriptor is closed.
size_t connectionsOpen();

// Serves the connection on fd on a new thread, and closes fd at its end;
// false (fd closed) when no thread could be started.
bool startConnection(int fd, const HandlerFactory& makeHandler);
