// GAITracker: what callers see of a tracker. Implementations are thread-safe.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class GAITracker {
 public:
  using Text = std::optional<std::string>;

  virtual ~GAITracker() = default;
  // Sets a parameter that every later hit carries; no value stores the null marker.
  virtual void set(const Text& key, const Text& value) = 0;
  // The parameter (own, else computed) when it is a text; otherwise none.
  virtual std::optional<std::string> get(const Text& key) = 0;
  // Sends one hit (a dictionary from parameter keys to texts).
  virtual void send(const kw::Dictionary& hit) = 0;
  virtual std::string name() const = 0;
  virtual bool allowIDFACollection() const = 0;
  virtual void setAllowIDFACollection(bool allow) = 0;

  // The forms that record no usage code, used inside the subsystem (the facade, the
  // uncaught-exception handler). A tracker without its own forms falls back to the public ones.
  virtual void gai_set(const Text& key, const Text& value) { set(key, value); }
  virtual void gai_send(const kw::Dictionary& hit) { send(hit); }
};
