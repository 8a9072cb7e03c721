// Address targets and the synchronous read of reachability flags.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "platform/net/NetworkReachabilityAddress.h"

namespace {

using namespace kw;

TEST(NetworkReachabilityAddressTest, AddressesBecomeHostText) {
  sockaddr_in any{};
  any.sin_family = AF_INET;
  EXPECT_EQ(networkReachabilityHostForAddress(reinterpret_cast<sockaddr*>(&any)), "198.51.100.1")
      << "the default route";
  sockaddr_in linkLocal = any;
  // htonl puts the host-order value into network order, as sin_addr holds it, and the text comes
  // out as 169.254.0.0.
  linkLocal.sin_addr.s_addr = htonl(0xA9FE0000);
  EXPECT_EQ(networkReachabilityHostForAddress(reinterpret_cast<sockaddr*>(&linkLocal)),
            "169.254.0.0");
  sockaddr_in6 loopback6{};
  loopback6.sin6_family = AF_INET6;
  loopback6.sin6_addr = in6addr_loopback;
  EXPECT_EQ(networkReachabilityHostForAddress(reinterpret_cast<sockaddr*>(&loopback6)), "::1");
  sockaddr other{};
  other.sa_family = AF_UNIX;
  // Families other than IPv4 and IPv6, and a null pointer, give no host text and no target.
  EXPECT_FALSE(networkReachabilityHostForAddress(&other));
  EXPECT_FALSE(networkReachabilityHostForAddress(nullptr));
  EXPECT_EQ(networkReachabilityCreateWithAddress(&other), nullptr);
  NetworkReachabilityRef target =
      networkReachabilityCreateWithAddress(reinterpret_cast<sockaddr*>(&any));
  // A target made from an address is handed back with networkReachabilityRelease.
  EXPECT_NE(target, nullptr);
  networkReachabilityRelease(target);
}

TEST(NetworkReachabilityAddressTest, CurrentFlagsFollowInjectedFlagsThenRealAnswers) {
  setReachabilityFlagsForTesting(kReachabilityFlagsIsWWAN | kReachabilityFlagsReachable);
  EXPECT_EQ(networkReachabilityCurrentFlags("127.0.0.1"),
            kReachabilityFlagsIsWWAN | kReachabilityFlagsReachable);
  // With the injected flags cleared, the loopback host answers from the real query: reachable,
  // without the WWAN flag. An empty host gives no answer at all.
  setReachabilityFlagsForTesting(std::nullopt);
  EXPECT_EQ(networkReachabilityCurrentFlags("127.0.0.1"), kReachabilityFlagsReachable);
  EXPECT_EQ(networkReachabilityCurrentFlags(""), std::nullopt);
}

}  // namespace
