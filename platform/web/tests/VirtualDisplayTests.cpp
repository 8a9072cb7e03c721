// The X server the web engine starts for itself when there is no display: it gets its standard
// streams and the descriptor it names its display on, nothing more of the process.
#include <fcntl.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/device/TemporaryDeviceRoot.h"
#include "platform/testing/HiddenCase.h"
#include "platform/testing/TemporaryFolder.h"
#include "platform/web/VirtualDisplay.h"

namespace {

namespace fs = std::filesystem;

// A stand-in for Xvfb, found first on the PATH: it notes the descriptor it names its display on
// and what the descriptors it passes on point to (those of a program it starts, which has one
// of its own open on the listed folder), names display 77, and waits until the process that
// started it ends.
constexpr const char* kServer = R"(#!/bin/sh
echo "display $2" > "$KW_SERVER_DESCRIPTORS"
ls -l /proc/self/fd >> "$KW_SERVER_DESCRIPTORS"
echo 77 >&"$2"
exec sleep 600
)";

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

TEST(VirtualDisplayTest, TheServerItStartsGetsOnlyItsDisplaysDescriptorBesideWhatItsParentGot) {
  const fs::path folder = kw::makeTemporaryFolder("kw-display");
  ASSERT_FALSE(folder.empty());
  kw::testing::removeFolderTreeWhenTheTestEnds(folder);
  std::ofstream(folder / "Xvfb") << kServer;
  fs::permissions(folder / "Xvfb", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  const int status =
      kw::testing::runHiddenCase("VirtualDisplayChild.DISABLED_StartsItsOwnServer",
                                 {{"DISPLAY", ""},
                                  {"PATH", folder.string() + ":" + (path ? path : "/usr/bin:/bin")},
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
