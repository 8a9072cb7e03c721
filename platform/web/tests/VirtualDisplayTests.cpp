// The X server the web engine starts for itself when there is no display: it gets its standard
// streams and the descriptor it names its display on, nothing more of the process.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/device/TemporaryDeviceRoot.h"
#include "platform/testing/HiddenCase.h"
#include "platform/testing/TemporaryFolder.h"
#include "platform/web/VirtualDisplay.h"

namespace {

namespace fs = std::filesystem;

// A stand-in for Xvfb, found first on the PATH: it notes the descriptor it names its display on,
// what its own standard streams point to (nothing for a closed one) and what the descriptors it
// passes on point to (those of a program it starts, which has one of its own open on the listed
// folder), names display 77, and waits until the process that started it ends.
constexpr const char* kServer = R"sh(#!/bin/sh
streams="$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)"
echo "display $2" > "$KW_SERVER_DESCRIPTORS"
echo "streams $streams" >> "$KW_SERVER_DESCRIPTORS"
ls -l /proc/self/fd >> "$KW_SERVER_DESCRIPTORS"
echo 77 >&"$2"
exec sleep 600
)sh";

// Notes the descriptors it passes on to every program it starts (those without close-on-exec,
// beyond the standard streams: what it got from its own parent), then starts the server. The
// note is written last, so that its file takes no number the server could be given.
TEST(VirtualDisplayChild, DISABLED_StartsItsOwnServer) {
  const char* note = std::getenv("KW_PASSED_ON");
  if (note == nullptr) GTEST_SKIP() << "run by a display test";
  std::vector<int> passedOn;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int descriptor = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (descriptor > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0) passedOn.push_back(descriptor);
  }
  std::string why;
  ASSERT_TRUE(kw::web::VirtualDisplay::ensure(why)) << why;
  EXPECT_STREQ(std::getenv("DISPLAY"), ":77");
  std::ofstream out(note);
  for (int descriptor : passedOn) out << descriptor << "\n";
}

// Starts the server with the standard streams listed in KW_CLOSED_STREAMS ("0 2") closed, as a
// program started without them is, and gives them back afterwards.
TEST(VirtualDisplayChild, DISABLED_StartsItsServerWithoutSomeStandardStreams) {
  const char* closed = std::getenv("KW_CLOSED_STREAMS");
  if (closed == nullptr) GTEST_SKIP() << "run by a display test";
  std::vector<std::pair<int, int>> kept;  // stream, its copy
  std::istringstream streams(closed);
  for (int stream; streams >> stream;) {
    kept.emplace_back(stream, ::fcntl(stream, F_DUPFD_CLOEXEC, 10));
    ::close(stream);
  }
  std::string why;
  const bool started = kw::web::VirtualDisplay::ensure(why);
  for (const auto& [stream, copy] : kept) {
    ::dup2(copy, stream);
    ::close(copy);
  }
  ASSERT_TRUE(started) << why;
  EXPECT_STREQ(std::getenv("DISPLAY"), ":77");
}

// The stand-in server's note of its descriptors: the one it names its display on, what its
// standard streams point to, and what each descriptor it passes on points to.
struct ServerDescriptors {
  int display = -1;
  std::string streams;
  std::map<int, std::string> passedOn;
};

ServerDescriptors readServerDescriptors(const fs::path& file) {
  ServerDescriptors server;
  std::ifstream listing(file);
  std::string word;
  if (!(listing >> word >> server.display) || word != "display") server.display = -1;
  listing >> std::ws;
  if (std::getline(listing, server.streams) && server.streams.starts_with("streams "))
    server.streams.erase(0, 8);
  for (std::string line; std::getline(listing, line);) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const size_t start = line.rfind(' ', arrow - 1) + 1;
    server.passedOn[std::stoi(line.substr(start, arrow - start))] = line.substr(arrow + 4);
  }
  return server;
}

// Installs the stand-in server in a folder of its own; the folder goes when the test ends.
fs::path installServer() {
  const fs::path folder = kw::makeTemporaryFolder("kw-display");
  if (folder.empty()) return folder;
  kw::testing::removeFolderTreeWhenTheTestEnds(folder);
  std::ofstream(folder / "Xvfb") << kServer;
  fs::permissions(folder / "Xvfb", fs::perms::owner_all);
  return folder;
}

std::string pathWith(const fs::path& folder) {
  const char* path = std::getenv("PATH");
  return folder.string() + ":" + (path ? path : "/usr/bin:/bin");
}

// A program started with standard streams closed still starts its server with all three on
// /dev/null, and hears which display it opened.
TEST(VirtualDisplayTest, TheServerGetsItsStandardStreamsWhenTheProgramHadSomeClosed) {
  for (const char* closed : {"0", "1", "2", "0 1", "1 2", "0 1 2"}) {
    SCOPED_TRACE(std::string("closed: ") + closed);
    const fs::path folder = installServer();
    ASSERT_FALSE(folder.empty());
    const int status = kw::testing::runHiddenCase(
        "VirtualDisplayChild.DISABLED_StartsItsServerWithoutSomeStandardStreams",
        {{"DISPLAY", ""},
         {"PATH", pathWith(folder)},
         {"KW_CLOSED_STREAMS", closed},
         {"KW_SERVER_DESCRIPTORS", (folder / "descriptors").string()}});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    const ServerDescriptors server = readServerDescriptors(folder / "descriptors");
    EXPECT_EQ(server.streams, "/dev/null /dev/null /dev/null");
    EXPECT_GT(server.display, 2);
    EXPECT_TRUE(server.passedOn.contains(server.display));
  }
}

TEST(VirtualDisplayTest, TheServerItStartsGetsOnlyItsDisplaysDescriptorBesideWhatItsParentGot) {
  const fs::path folder = installServer();
  ASSERT_FALSE(folder.empty());
  const int status =
      kw::testing::runHiddenCase("VirtualDisplayChild.DISABLED_StartsItsOwnServer",
                                 {{"DISPLAY", ""},
                                  {"PATH", pathWith(folder)},
                                  {"KW_PASSED_ON", (folder / "passed-on").string()},
                                  {"KW_SERVER_DESCRIPTORS", (folder / "descriptors").string()}});
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;

  std::set<int> expected;
  std::ifstream passedOn(folder / "passed-on");
  for (int descriptor; passedOn >> descriptor;) expected.insert(descriptor);
  std::ifstream listing(folder / "descriptors");
  std::string word;
  int display = -1;
  ASSERT_TRUE(listing >> word >> display && word == "display");
  expected.insert(display);
  int seen = 0;
  for (std::string line; std::getline(listing, line);) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const size_t start = line.rfind(' ', arrow - 1) + 1;
    const int descriptor = std::stoi(line.substr(start, arrow - start));
    ++seen;
    if (descriptor <= 2 || line.substr(arrow + 4).starts_with("/proc/")) continue;
    EXPECT_TRUE(expected.contains(descriptor)) << line;
  }
  EXPECT_GE(seen, 4) << "the streams and the display's descriptor";
}

}  // namespace
