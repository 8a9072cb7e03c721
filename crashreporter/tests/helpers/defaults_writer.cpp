// defaults_writer ROOT
//
// Saves the crash reporter's store over and over in the device root ROOT: generation n holds
// "generation" = n and a payload made from n, large enough that each save takes a while. After
// each save it prints the generation on its own line, so a test can kill it at any moment of a
// later save and then check that the file is whole.
#include <cstdio>
#include <string>

#include "crashreporter/CLSUserDefaults.h"
#include "platform/device/DeviceRoot.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  kw::DeviceRoot::setPath(argv[1]);
  auto store = CLSUserDefaults::standardUserDefaults();
  for (int64_t generation = 1;; ++generation) {
    store->setObject(kw::Value(generation), "generation");
    store->setObject(kw::Value(std::string(256 * 1024, static_cast<char>('a' + generation % 26))),
                     "payload");
    if (!store->synchronize()) return 3;
    std::printf("%lld\n", static_cast<long long>(generation));
    std::fflush(stdout);
  }
}
