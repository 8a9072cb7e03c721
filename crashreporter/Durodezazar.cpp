#include "crashreporter/Durodezazar.h"

constinit kw::Singleton<Durodezazar> Durodezazar::shared_({
    .make = [] { return std::shared_ptr<Durodezazar>(new Durodezazar()); },
});

void Durodezazar::start() {
  started_.store(true);
}
