// ads-fixture-server: the tests' ad server (AdServerFixture) on loopback, to see the banner of
// a Kernwell run work by hand. It prints the settings to start kernwell with, serves one
// titled creative with an impression ping and a refresh rate, and writes each request it
// receives until it is stopped (Ctrl-C).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "ads/core/testing/AdServerFixture.h"

namespace {

constexpr const char* kUsage =
    "usage: ads-fixture-server [--refresh SECONDS] [--title TEXT]\n"
    "\n"
    "Serves the ad server of the ads library's tests on 127.0.0.1 over HTTPS and prints the\n"
    "settings under which kernwell takes its banner from it:\n"
    "  DadozaAdServer=https://127.0.0.1:PORT\n"
    "  KERNWELL_TRUSTED_CA=FILE  (the server's own certificate, removed when it stops)\n"
    "The creative's page title (by default \"Kernwell test ad\") is what the banner line shows;\n"
    "every ad asks for the next one after SECONDS (default 30; 0 for none).\n";

struct Options {
  long refreshSeconds = 30;
  std::string title = "Kernwell test ad";
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--refresh" && i + 1 < argc) {
      char* end = nullptr;
      long seconds = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || seconds < 0 || seconds > 3600) return false;
      options.refreshSeconds = seconds;
    } else if (argument == "--title" && i + 1 < argc) {
      options.title = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

// The page text of the title, with the characters HTML gives a meaning escaped.
std::string escapedHTML(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

kw::testing::Reply adReply(const AdServerFixture& fixture, const Options& options) {
  kw::testing::Reply reply;
  reply.contentType = "text/html";
  const std::string title = escapedHTML(options.title);
  reply.body = "<!DOCTYPE html><html><head><title>" + title +
               "</title></head><body style=\"margin:0;background:#2a6\"><p>" + title +
               "</p></body></html>";
  reply.headers.emplace("X-Deze-Tracking-Urls", fixture.baseUrl() + "/ping/impression");
  if (options.refreshSeconds > 0)
    reply.headers.emplace("X-Deze-Refresh-Rate", std::to_string(options.refreshSeconds));
  return reply;
}

// Writes the requests that arrived since the last call, one line each.
void printNewRequests(AdServerFixture& fixture, size_t& printed) {
  auto requests = fixture.server().requests();
  for (; printed < requests.size(); ++printed) {
    const auto& request = requests[printed];
    std::printf("%s %s\n", request.method.c_str(), request.path.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!parse(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Stop signals are taken in turn below, so that the fixture's destructor removes its
  // certificate and stops serving.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  AdServerFixture fixture;
  fixture.setAdReply(adReply(fixture, options));
  std::printf("DadozaAdServer=%s\nKERNWELL_TRUSTED_CA=%s\n", fixture.baseUrl().c_str(),
              fixture.server().certificatePath().c_str());
  std::printf("# serving until Ctrl-C; requests follow\n");
  std::fflush(stdout);

  size_t printed = 0;
  const timespec interval{0, 200 * 1000 * 1000};
  while (sigtimedwait(&stop, nullptr, &interval) < 0) printNewRequests(fixture, printed);
  printNewRequests(fixture, printed);
  return 0;
}
