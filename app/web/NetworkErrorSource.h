// What the web screens' connectivity rule reads from the application's delegate: whether the
// banner's last request failed for want of a network. The delegate implements it, so the
// screens need not know the delegate.
#pragma once

class NetworkErrorSource {
 public:
  virtual bool networkError() const = 0;

 protected:
  ~NetworkErrorSource() = default;
};
