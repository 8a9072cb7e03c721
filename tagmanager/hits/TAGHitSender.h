// TAGHitSender: what tags that send pixel hits need of the hit dispatcher: admit one hit URL,
// and the logger that hears of throttled hits.
#pragma once

#include <memory>
#include <string>

#include "tagmanager/support/TAGLogger.h"

class TAGHitSender {
 public:
  virtual ~TAGHitSender() = default;
  // Admits and stores one hit; returns at once.
  virtual void sendHitToUrl(const std::string& url) = 0;
  virtual std::shared_ptr<TAGLogger> logger() const = 0;
  virtual void setLogger(std::weak_ptr<TAGLogger> logger) = 0;
};
