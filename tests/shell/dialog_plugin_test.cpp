/*
 * Checks that dialog commands decode their arguments before they need a display. Every case ends
 * in a refusal, and its text tells how far the call came: "dialogs need a display" means that the
 * arguments were accepted, while an "invalid args" text means that decoding stopped it.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/plugin_harness.hpp"
#include "shell/plugins/dialog.hpp"

namespace {

using shell::Json;
using testing_support::PluginHarness;

// Without a display (the browser bridge), well-formed calls reach the dialog code and are refused
// there; malformed ones are refused by their decoding first.
TEST(DialogPlugin, DecodesItsOptionsBeforeNeedingADisplay) {
  PluginHarness dialog(shell::make_dialog_plugin());
  const auto invalid = [](const char* command, const std::string& why) {
    return "invalid args for command `dialog." + std::string(command) + "`: " + why;
  };
  // An empty object is enough for open, but message needs its message field, and a filter needs
  // extensions as a list. In these initialisers a brace list of string-led pairs becomes an object
  // and another list an array, hence the extra braces around a filter.
  const struct {
    const char* command;
    Json args;
    std::string refusal;
  } cases[] = {
      {"open", Json::object(), "dialogs need a display"},
      {"open",
       {{"multiple", true},
        {"directory", false},
        {"filters", {{{"name", "Projet Zezera"}, {"extensions", {"zezera"}}}}},
        {"defaultPath", "/tmp"},
        {"title", "Ouvrir un projet"}},
       "dialogs need a display"},
      {"save",
       {{"defaultPath", "/tmp/Film.zezera"}, {"filters", Json::array()}},
       "dialogs need a display"},
      {"message",
       {{"message", "Fichier introuvable"}, {"kind", "error"}},
       "dialogs need a display"},
      {"open",
       {{"multiple", "yes"}},
       invalid("open", "invalid type: string \"yes\", expected a boolean")},
      {"open",
       {{"filters", {{{"name", "Vidéos"}}}}},
       invalid("open", "missing field `extensions`")},
      {"save",
       {{"filters", {{{"name", "JSON"}, {"extensions", "json"}}}}},
       invalid("save", "invalid type: string \"json\", expected a sequence")},
      {"message", {{"title", "Attention"}}, invalid("message", "missing field `message`")},
      {"message",
       {{"message", "x"}, {"kind", "question"}},
       invalid("message",
               "unknown variant `question`, expected one of `info`, `warning`, `error`")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dialog.refusal(c.command, c.args), c.refusal) << c.args.dump();
}

}  // namespace
