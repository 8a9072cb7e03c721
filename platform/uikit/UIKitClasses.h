// Registers the UIKit stand-in's classes in the ClassRegistry: each with its superclass (up
// to "NSObject", which the registry may not know), the protocols it adopts and, for views
// and view controllers, a factory of a plain instance. Class lookups by name, class chains
// ("UITableView", "UIScrollView", "UIView", "UIResponder", "NSObject") and walks over every
// view controller class then work for UIKit's own classes too. Idempotent; thread-safe.
#pragma once

namespace kw {

void registerUIKitClasses();

}  // namespace kw
