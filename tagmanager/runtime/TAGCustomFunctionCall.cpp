/*
 * Implements the "_func" function call by handing it to the application's TAGCustomEvaluator. The
 * constructor passes the function id and the name key to the base class. evaluate reads the name
 * as text and turns the optional additional-parameters argument into a dictionary. It then calls
 * the evaluator and converts the returned object back into a typed value. A parameters argument
 * that is not a map, a missing evaluator and a thrown exception each log a warning and yield the
 * default value.
 */
#include "tagmanager/runtime/TAGCustomFunctionCall.h"

#include <exception>
#include <utility>

#include "tagmanager/support/TAGLog.h"

TAGCustomFunctionCall::TAGCustomFunctionCall(std::shared_ptr<TAGCustomEvaluator> evaluator)
    : TAGFunctionCallImplementation(std::string(functionId()),
                                    KeySet{std::string(functionCallNameKey())}),
      evaluator_(std::move(evaluator)) {}

kw::Result<TAGPValuePtr> TAGCustomFunctionCall::evaluate(const Arguments& arguments) {
  auto argument = [&](std::string_view key) -> const TAGPValue* {
    auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : found->second.get();
  };
  // A missing name argument gives nil, then defaultString(), so the name becomes the empty text.
  const std::string name = TAGTypes::text(TAGTypes::valueToString(argument(functionCallNameKey())));
  kw::Dictionary parameters;
  if (const TAGPValue* additional = argument(additionalParametersKey())) {
    const TAGObject object = TAGTypes::valueToObject(additional);
    // This rejects both a value that is not a map and a map that valueToObject cannot convert, for
    // example one holding a macro reference, because either gives nil or a non-dictionary.
    if (!object || !object->isDictionary()) {
      TAGLog::warning("FunctionCallMacro: expected additional_params to be a map.");
      return TAGTypes::defaultValue();
    }
    // Keys are already texts: a numeric key 1 reads "1".
    parameters = *object->asDictionary();
  }
  if (!evaluator_) {
    TAGLog::warning("Custom macro/tag " + name + " threw exception no evaluator");
    return TAGTypes::defaultValue();
  }
  try {
    // A nil result, or one no typed value can hold, comes back as defaultValue() through
    // objectToValue.
    return TAGTypes::objectToValue(evaluator_->evaluate(name, parameters));
  } catch (const std::exception& exception) {
    // An exception's description is its reason (what() of a kw::Exception too).
    TAGLog::warning("Custom macro/tag " + name + " threw exception " + exception.what());
  } catch (...) {
    TAGLog::warning("Custom macro/tag " + name + " threw exception (unknown)");
  }
  // Reached only after one of the catch blocks has logged the exception.
  return TAGTypes::defaultValue();
}
