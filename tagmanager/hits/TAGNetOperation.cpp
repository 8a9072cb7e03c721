/*
 * Implements a single-shot HTTP operation whose work happens on the dispatcher thread. start() and
 * cancel() post blocks there, and the connection delivers its delegate calls on that thread's run
 * loop. finish() runs the completion and finished handlers at most once, guarded by ended_.
 */
#include "tagmanager/hits/TAGNetOperation.h"

#include "platform/runloop/Thread.h"
#include "tagmanager/hits/TAGDispatchUtil.h"

std::shared_ptr<TAGNetOperation> TAGNetOperation::operationWithRequest(kw::URLRequest request,
                                                                       Completion completion) {
  // The constructor is private and shared_from_this needs a shared owner, so operations are made
  // only here.
  return std::shared_ptr<TAGNetOperation>(
      new TAGNetOperation(std::move(request), std::move(completion)));
}

TAGNetOperation::~TAGNetOperation() {
  // A connection still held when the operation dies is cancelled.
  if (connection_) connection_->cancel();
}

void TAGNetOperation::setFinishedHandler(std::function<void(TAGNetOperation&)> handler) {
  finishedHandler_ = std::move(handler);
}

void TAGNetOperation::start() {
  // exchange lets only the first call through, and a cancelled operation never connects.
  if (started_.exchange(true) || cancelled_.load()) return;
  executing_.store(true);
  TAGDispatchUtil::background(
      [self = shared_from_this()] {
        // Covers a cancel that ended the operation before this block ran.
        if (self->ended_) return;
        // The connection gets its delegate weakly, so it does not keep the operation alive.
        self->connection_ =
            kw::URLConnection::make(self->request_, self->weak_from_this(),
                                    kw::Delivery::onRunLoop(TAGDispatchUtil::thread().runLoop()));
        self->connection_->start();
      },
      false);
}

void TAGNetOperation::cancel() {
  TAGDispatchUtil::background(
      [self = shared_from_this()] {
        if (self->ended_) return;
        if (self->connection_) self->connection_->cancel();
        self->response_.reset();
        self->receivedLength_ = 0;
        self->cancelled_.store(true);
        self->finish();
      },
      false);
}

void TAGNetOperation::finish() {
  if (ended_) return;
  ended_ = true;
  connection_.reset();
  // finished_ is set only when the operation was executing, so a cancel before start ends it
  // without marking it finished.
  if (executing_.exchange(false)) finished_.store(true);
  // The blocks are let go once called, so whatever they hold goes with them.
  Completion completion = std::move(completion_);
  completion_ = nullptr;
  if (completion) completion(*this);
  std::function<void(TAGNetOperation&)> finished = std::move(finishedHandler_);
  finishedHandler_ = nullptr;
  if (finished) finished(*this);
}

void TAGNetOperation::connectionDidReceiveResponse(const kw::HTTPURLResponse& response) {
  response_ = response;
  receivedLength_ = 0;
}

void TAGNetOperation::connectionDidReceiveData(const kw::Data& chunk) {
  receivedLength_ += chunk.size();
}

void TAGNetOperation::connectionDidFinishLoading() {
  finish();
}

void TAGNetOperation::connectionDidFailWithError(const kw::Error& error) {
  status_ = error;
  finish();
}
