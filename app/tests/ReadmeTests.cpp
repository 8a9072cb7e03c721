// The README as a Markdown viewer shows it: it opens with the program's name as a heading,
// and every heading line is one (a "#" run, a blank, then the text).
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ReadmeTest, EveryHeadingIsAMarkdownHeading) {
  const char* source = std::getenv("KERNWELL_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "KERNWELL_SOURCE_DIR names the repository";
  std::ifstream readme(std::string(source) + "/README.md");
  ASSERT_TRUE(readme);
  std::string line;
  ASSERT_TRUE(std::getline(readme, line));
  EXPECT_EQ(line, "# Kernwell");
  bool fenced = false;
  size_t number = 1;
  while (std::getline(readme, line)) {
    ++number;
    if (line.starts_with("```")) fenced = !fenced;
    if (fenced || !line.starts_with("#")) continue;
    const size_t level = line.find_first_not_of('#');
    EXPECT_TRUE(level <= 6 && level < line.size() && line[level] == ' ' &&
                line.find_first_not_of(' ', level) != std::string::npos)
        << "line " << number << ": " << line;
  }
}

}  // namespace
