// SKStoreProductViewController: the store's page of one product, shown inside the
// application. It loads the product from the store endpoint ("<endpoint>?id=<product ID>",
// answered with JSON {"name": ...}) and reports success or failure to the caller; the page's
// Done finishes it and tells the delegate, which dismisses it.
//
// The endpoint comes from configuration: setStoreEndpoint (the application's settings, tests),
// default "https://store.localhost/lookup". Main thread only; the delegate is not owned.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIViewController.h"

namespace kw {

class SKStoreProductViewController;
class URLConnection;

inline constexpr const char* SKStoreProductParameterITunesItemIdentifier = "id";
inline constexpr const char* SKErrorDomain = "SKErrorDomain";

class SKStoreProductViewControllerDelegate {
 public:
  virtual ~SKStoreProductViewControllerDelegate() = default;
  virtual void productViewControllerDidFinish(SKStoreProductViewController& controller) = 0;
};

class SKStoreProductViewController : public UIViewController {
 public:
  enum class LoadState { Idle, Loading, Loaded, Failed };
  // Success once the product's page has loaded, else the error that stopped it.
  using Completion = std::function<void(const Status& loaded)>;

  SKStoreProductViewController();
  ~SKStoreProductViewController() override;
  std::string className() const override { return "SKStoreProductViewController"; }

  static void setStoreEndpoint(std::string url);
  static std::string storeEndpoint();

  std::shared_ptr<SKStoreProductViewControllerDelegate> delegate() const {
    return delegate_.lock();
  }
  void setDelegate(std::weak_ptr<SKStoreProductViewControllerDelegate> d) {
    delegate_ = std::move(d);
  }

  // Loads the product named by SKStoreProductParameterITunesItemIdentifier (a number or its
  // text). `completion` (may be empty) runs on the main thread once the page has loaded or
  // failed; a missing or unreadable identifier fails at once.
  void loadProductWithParameters(const Dictionary& parameters, Completion completion);
  LoadState loadState() const { return state_; }
  const std::string& productID() const { return productID_; }
  const std::string& productName() const { return productName_; }

  // The page's Done: tells the delegate.
  void finish();
  std::string textDescription() const;

 private:
  class Loader;
  void loaded(const Status& outcome, std::string name);

  std::weak_ptr<SKStoreProductViewControllerDelegate> delegate_;
  LoadState state_ = LoadState::Idle;
  std::string productID_;
  std::string productName_;
  Completion completion_;
  std::shared_ptr<Loader> loader_;
  std::shared_ptr<URLConnection> connection_;
};

}  // namespace kw
