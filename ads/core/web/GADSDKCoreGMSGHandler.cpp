/*
 * Routes four named messages from the SDK core page to the delegate. The constructor binds each
 * name to one of the didReceive actions. Each action takes what it needs from the message's note
 * and passes it through toDelegate, which queues the delegate call on the main queue and skips it
 * if the weakly held delegate is gone by then. A message without a note is ignored. Only "loadAd"
 * decodes anything: its JSON becomes either an ad with headers or an unreadable-ad report.
 */
#include "ads/core/web/GADSDKCoreGMSGHandler.h"

#include "ads/core/util/GADCategories.h"
#include "platform/dispatch/Dispatch.h"

namespace {

// A note without "request_id" gives an empty ID rather than failing, so the delegate still hears
// of the message.
std::string requestIDOf(const GADNotification& note) {
  return note.parameter("request_id").value_or("");
}

// Calls `call` with the delegate later on the main queue, if the delegate is still there.
void toDelegate(const std::weak_ptr<GADSDKCoreGMSGHandlerDelegate>& weak,
                std::function<void(GADSDKCoreGMSGHandlerDelegate&)> call) {
  kw::DispatchQueue::main()->async([weak, call = std::move(call)] {
    if (auto delegate = weak.lock()) call(*delegate);
  });
}

}  // namespace

// Each message name is bound to its action. The lambdas capture this, so they must not outlive the
// handler.
GADSDKCoreGMSGHandler::GADSDKCoreGMSGHandler()
    : GADGMSGHandler({
          {"loadAdURL", [this](const GADGMSGArguments& a) { didReceiveloadAdURLAction(a); }},
          {"loadAd", [this](const GADGMSGArguments& a) { didReceiveLoadAdAction(a); }},
          {"invalidRequest",
           [this](const GADGMSGArguments& a) { didReceiveInvalidAdRequestAction(a); }},
          {"loadSdkConstants",
           [this](const GADGMSGArguments& a) { didReceiveloadSDKConstantsAction(a); }},
      }) {}

void GADSDKCoreGMSGHandler::didReceiveloadAdURLAction(const GADGMSGArguments& arguments) {
  if (!arguments.note) return;
  // The parameters are copied into the queued call because the delegate runs after this action has
  // returned.
  kw::Dictionary parameters = arguments.note->parametersDictionary();
  std::string requestID = requestIDOf(*arguments.note);
  toDelegate(delegate_, [parameters, requestID](GADSDKCoreGMSGHandlerDelegate& d) {
    d.SDKCoreGMSGHandlerLoadAdParameters(parameters, requestID);
  });
}

void GADSDKCoreGMSGHandler::didReceiveLoadAdAction(const GADGMSGArguments& arguments) {
  if (!arguments.note) return;
  std::string requestID = requestIDOf(*arguments.note);
  // An answer without headers has none; one with headers that are not JSON is unreadable.
  auto headerText = arguments.note->parameter("header");
  kw::Result<kw::Value> headers =
      headerText ? gad_decodedJSONObjectError(*headerText) : kw::Result<kw::Value>(kw::Value());
  auto ad = gad_decodedJSONObjectError(arguments.note->parameter("ad").value_or(""));
  // If any of the three checks fails, only the unreadable-ad call is made, so the request is still
  // answered. An ad that is valid JSON but not an object, such as an array, also counts as
  // unreadable.
  if (!headers.ok() || !ad.ok() || !ad.value().isDictionary()) {
    toDelegate(delegate_, [requestID](GADSDKCoreGMSGHandlerDelegate& d) {
      d.SDKCoreGMSGHandlerDidReceiveUnreadableAd(requestID);
    });
    return;
  }
  auto dictionary = *ad.value().asDictionary();
  // headerValue is a null value when the note had no "header", and the delegate receives it as
  // such.
  kw::Value headerValue = headers.value();
  toDelegate(delegate_, [dictionary, headerValue, requestID](GADSDKCoreGMSGHandlerDelegate& d) {
    d.SDKCoreGMSGHandlerLoadAd(std::make_shared<GADAd>(dictionary), headerValue, requestID);
  });
}

void GADSDKCoreGMSGHandler::didReceiveInvalidAdRequestAction(const GADGMSGArguments& arguments) {
  if (!arguments.note) return;
  kw::Dictionary parameters = arguments.note->parametersDictionary();
  std::string requestID = requestIDOf(*arguments.note);
  toDelegate(delegate_, [parameters, requestID](GADSDKCoreGMSGHandlerDelegate& d) {
    d.SDKCoreGMSGHandlerDidReceiveInvalidAdParameters(parameters, requestID);
  });
}

void GADSDKCoreGMSGHandler::didReceiveloadSDKConstantsAction(const GADGMSGArguments& arguments) {
  if (!arguments.note) return;
  kw::Dictionary parameters = arguments.note->parametersDictionary();
  toDelegate(delegate_, [parameters](GADSDKCoreGMSGHandlerDelegate& d) {
    d.SDKCoreGMSGHandlerLoadSDKConstants(parameters);
  });
}
