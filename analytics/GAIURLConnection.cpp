#include "analytics/GAIURLConnection.h"

namespace {

class URLConnectionClassSide final : public GAIURLConnectionClass {
 public:
  std::string name() const override { return "GAIURLConnection"; }
  void setDryRun(bool dryRun) override { GAIURLConnection::setDryRun(dryRun); }
  bool dryRun() const override { return GAIURLConnection::dryRun(); }
};

}  // namespace

std::shared_ptr<GAIURLConnectionClass> GAIURLConnection::classSide() {
  static const auto* side =
      new std::shared_ptr<GAIURLConnectionClass>(std::make_shared<URLConnectionClassSide>());
  return *side;
}
