// A previous owner of exception ports for tests: receives exception messages on a port of its
// own on a thread, records them and answers (for state messages, with the state changed).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/mach/Mach.h"

// One exception message as the server saw it. `codes` and `state` are copied out of the request
// buffer, so they stay valid after the next receive reuses it. `state` stays empty for a plain
// raise message.
struct ReceivedException {
  kw::mach_msg_id_t id = 0;
  kw::thread_t thread = 0;
  kw::exception_type_t exception = 0;
  std::vector<int64_t> codes;
  std::vector<kw::natural_t> state;
};

class MachTestServer {
 public:
  // The value the server writes into the first word of every state it answers.
  static constexpr kw::natural_t kMarker = 0xfeedface;

  // `answer_` becomes the return code of every reply. Making a send right on the same name lets
  // `port()` be given out as a destination. The serving thread starts last, once `port_` holds the
  // allocated name.
  explicit MachTestServer(kw::kern_return_t answer = kw::KERN_SUCCESS) : answer_(answer) {
    kw::mach_port_allocate(kw::mach_task_self(), kw::MACH_PORT_RIGHT_RECEIVE, &port_);
    kw::mach_port_insert_right(kw::mach_task_self(), port_, port_, kw::MACH_MSG_TYPE_MAKE_SEND);
    thread_ = std::thread([this] { serve(); });
  }
  // Destroying the port makes the blocked receive in `serve()` fail, which ends its loop. Only
  // after that can `join` return, so the order of these two calls matters.
  ~MachTestServer() {
    kw::mach_port_destroy(kw::mach_task_self(), port_);
    thread_.join();
  }

  kw::mach_port_t port() const { return port_; }

  // Copies the list under the lock, so a test can read it while the serving thread keeps
  // appending.
  std::vector<ReceivedException> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  void serve() {
    using namespace kw;
    for (;;) {
      alignas(8) char buffer[kMaximumMessageSize];
      auto* header = reinterpret_cast<mach_msg_header_t*>(buffer);
      // Any receive result other than success ends the thread, including the failure after the
      // destructor destroys the port.
      if (mach_msg(header, MACH_RCV_MSG, 0, sizeof(buffer), port_, 0, MACH_PORT_NULL) !=
          MACH_MSG_SUCCESS) {
        return;
      }
      ReceivedException got;
      got.id = header->msgh_id;
      if (header->msgh_id == kMachExceptionRaiseId) {
        auto* request = reinterpret_cast<MachExceptionRaiseRequest*>(buffer);
        got.thread = request->thread.name;
        got.exception = request->exception;
        got.codes.assign(request->code, request->code + request->codeCnt);
        MachExceptionReply reply{};
        reply.Head.msgh_remote_port = header->msgh_remote_port;
        // MIG replies carry the request's id plus 100.
        reply.Head.msgh_id = header->msgh_id + 100;
        reply.NDR = NDR_record;
        reply.RetCode = answer_;
        record(got);
        mach_msg(&reply.Head, MACH_SEND_MSG, sizeof(reply), 0, MACH_PORT_NULL, 0, MACH_PORT_NULL);
      } else {
        // Every id other than `kMachExceptionRaiseId` is read as a state request.
        auto* request = reinterpret_cast<MachExceptionRaiseStateRequest*>(buffer);
        got.thread = request->thread.name;
        got.exception = request->exception;
        got.codes.assign(request->code, request->code + request->codeCnt);
        got.state.assign(request->old_state, request->old_state + request->old_stateCnt);
        MachExceptionStateReply reply{};
        reply.Head.msgh_remote_port = header->msgh_remote_port;
        reply.Head.msgh_id = header->msgh_id + 100;
        reply.NDR = NDR_record;
        reply.RetCode = answer_;
        reply.flavor = request->flavor;
        // The reply's state has the request's length and flavor. Only its first word is changed,
        // so an old state {5, 6, 7} comes back as {kMarker, 6, 7}.
        reply.new_stateCnt = request->old_stateCnt;
        memcpy(reply.new_state, request->old_state, request->old_stateCnt * sizeof(natural_t));
        reply.new_state[0] = kMarker;
        record(got);
        mach_msg(&reply.Head, MACH_SEND_MSG, sizeof(reply), 0, MACH_PORT_NULL, 0, MACH_PORT_NULL);
      }
    }
  }

  // Recorded before answering, so a sender sees it as soon as the reply arrives.
  void record(const ReceivedException& got) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(got);
  }

  kw::kern_return_t answer_;
  kw::mach_port_t port_ = 0;
  // Guards `received_`, which the serving thread writes and test threads read.
  std::mutex mutex_;
  std::vector<ReceivedException> received_;
  std::thread thread_;
};
