/*
 * Checks the list of font families in two steps: the sorting of plain names without duplicates,
 * then the reading of families through fontconfig. FontFolder points fontconfig at a folder of the
 * test, so the result depends on the files copied there and not on what else is installed. The
 * second test adds fonts in stages to tell two functions apart: one reads the folder again at each
 * call, the other keeps its first answer for the process.
 */
#include "platform/fonts.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Capitals sort before small letters, and "Étoile" comes after "Zed" because its first UTF-8 byte,
// 0xC3, is above every ASCII letter.
TEST(SystemFonts, NamesAreSortedByTheirBytesAndKeptOnce) {
  const struct {
    Names in;
    Names out;
  } cases[] = {
      {{}, {}},
      {{"DejaVu Sans", "DejaVu Sans", "DejaVu Sans"}, {"DejaVu Sans"}},
      {{"noto", "Noto", "Arial"}, {"Arial", "Noto", "noto"}},
      {{"zed", "Zed", "alpha", "Beta"}, {"Beta", "Zed", "alpha", "zed"}},
      {{"Étoile", "Zed", "Eagle"}, {"Eagle", "Zed", "Étoile"}},
      {{"B", "A", "B", "A"}, {"A", "B"}},
  };
  for (const auto& c : cases) EXPECT_EQ(velmiran::sorted_unique_families(c.in), c.out);
}

// fontconfig reads FONTCONFIG_FILE: a configuration of one test folder, with its own cache.
class FontFolder {
 public:
  FontFolder() {
    const auto config = root_ / "fonts.conf";
    fs::create_directories(fonts_);
    // The stream is a temporary: it is closed, and the file complete, at the end of this
    // statement.
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" << fonts_.string()
                          << "</dir>\n  <cachedir>" << (root_ / "cache").string()
                          << "</cachedir>\n</fontconfig>\n";
    setenv("FONTCONFIG_FILE", config.c_str(), 1);
  }
  void add(const std::string& name) const {
    fs::copy_file(fs::path("/usr/share/fonts/truetype/dejavu") / name, fonts_ / name);
  }

 private:
  // Must stay declared before fonts_, which is built from it: members are initialised in the order
  // of their declaration.
  fs::path root_ = testing_support::temporary_home.fresh_folder("fontconfig");
  fs::path fonts_ = root_ / "fonts";
};

TEST(SystemFonts, FamiliesComeFromFontconfigOncePerFamilyAndOncePerProcess) {
  const FontFolder folder;
  // Asked of the loader, since a call of list_system_fonts() here would keep the empty list for
  // the rest of the process.
  EXPECT_EQ(velmiran::load_system_font_families(), Names{});

  for (const auto* face :
       {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf"}) {
    folder.add(face);
  }
  // Four files make two families: a bold face carries the family name of its regular one.
  const Names expected{"DejaVu Sans", "DejaVu Sans Mono"};
  EXPECT_EQ(velmiran::load_system_font_families(), expected);
  auto first = velmiran::list_system_fonts();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), expected);

  // Installed while the program runs: not listed until the next start.
  folder.add("DejaVuSerif.ttf");
  EXPECT_EQ(velmiran::load_system_font_families(),
            (Names{"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"}));
  EXPECT_EQ(velmiran::list_system_fonts().value(), expected);
}

}  // namespace
