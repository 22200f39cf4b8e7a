/*
 * Checks the layer that takes a message from a page and hands it to the application or a plug-in:
 * the decoding and key helpers, the nesting check and the router itself. The router tests go
 * through a fixture whose `route` sends one request and returns the answer given before the call
 * ends. Commands that begin with `plugin:` go to a small echoing plug-in, the others to a handler
 * that stores the bodies it accepts. Tests of refusals look at that store too, since an error
 * answer alone would not show that the handler was left out.
 */
#include "shell/ipc.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using shell::Json;

TEST(PercentDecode, DecodesEscapesAndKeepsEverythingElse) {
  // Hex digits count in either case, and a plus sign is not a space. Incomplete or invalid escapes
  // stay as written: in `%%41` the first percent sign has no two hex digits after it, so it is
  // kept and the rest becomes `A`. Decoding is a single pass, so `%2541` gives `%41` and not `A`.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"splash_done", "splash_done"},
      {"plugin%3Afs%7Cread_text_file", "plugin:fs|read_text_file"},
      {"plugin%3afs%7cexists", "plugin:fs|exists"},
      {"caf%C3%A9", "caf\xc3\xa9"},
      {"a%20b+c", "a b+c"},
      {"%41", "A"},
      {"%00x", std::string("\0x", 2)},
      {"%%41", "%A"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"a%4", "a%4"},
      {"%zz%4g", "%zz%4g"},
      {"%2541", "%41"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::percent_decode(c.in), c.out) << c.in;
}

TEST(RandomKey, Is64LowercaseHexDigitsAndFreshEachTime) {
  // A set drops duplicates, so eight entries at the end mean eight different keys.
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    const auto key = shell::random_key();
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 8u);
}

// `value` holds the result when `ok` is true and the error message otherwise.
struct Answer {
  bool ok;
  Json value;
};

// A plug-in that answers the commands it knows with what it received.
class EchoPlugin final : public shell::Plugin {
 public:
  EchoPlugin(std::string name, std::set<std::string, std::less<>> commands)
      : name_(std::move(name)), commands_(std::move(commands)) {}
  std::string_view name() const override { return name_; }
  bool handle(std::string_view command, shell::Invoke& invoke) override {
    // Returning false without touching the reply tells the router that the command is unknown
    // here, and the router then answers. The transparent comparison of the set allows the lookup
    // by `string_view`.
    if (!commands_.contains(command)) return false;
    // Expects a JSON body: `std::get` throws if the body holds raw bytes.
    invoke.reply->resolve(
        {{"plugin", name_}, {"command", command}, {"body", std::get<Json>(invoke.body)}});
    return true;
  }
  // The views point into `commands_`, so they are valid only as long as the plug-in lives.
  std::vector<std::string_view> commands() const override {
    return {commands_.begin(), commands_.end()};
  }

 private:
  std::string name_;
  std::set<std::string, std::less<>> commands_;
};

class RouterTest : public ::testing::Test {
 protected:
  static constexpr const char* key =
      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

  // The router is built before `capability_` is filled and still applies the grants set here, so
  // the object must outlive it, as the member order ensures. The grants and the plug-in differ on
  // purpose: `exists` is granted but not handled, `write_file` is handled but not granted, and
  // `dialog` is granted with no plug-in behind it.
  RouterTest() : router_(key, capability_) {
    capability_.windows = {"main", "splashscreen"};
    capability_.grants["fs"] = {"read_text_file", "exists"};
    capability_.grants["dialog"] = {"open"};
    router_.add_plugin(std::make_shared<EchoPlugin>(
        "fs", std::set<std::string, std::less<>>{"read_text_file", "write_file"}));
    // Shows the three ways a handler can end: it throws, it returns false for a command it does
    // not know, or it answers and returns true.
    router_.set_app_handler([this](shell::Invoke& invoke) {
      if (invoke.command == "explodes") throw std::runtime_error("boom");
      if (invoke.command != "known") return false;
      received_.push_back(invoke.body);
      windows_.push_back(invoke.window);
      invoke.reply->resolve("handled");
      return true;
    });
  }

  // The reply writes into a local variable, so this works only for commands answered before
  // `route` returns. If none came, the test fails here and the caller gets a rejection with null
  // rather than an empty optional.
  Answer route(shell::IpcRequest request) {
    std::optional<Answer> answer;
    router_.route(std::move(request),
                  std::make_shared<shell::Reply>([&](bool ok, std::string json) {
                    answer = Answer{ok, Json::parse(json)};
                  }));
    EXPECT_TRUE(answer.has_value()) << "no synchronous answer";
    return answer.value_or(Answer{false, nullptr});
  }

  // Fills in the correct key and usual defaults, so a test names only what it varies. The order
  // differs from that of the request, where the content type, key and window come before the body.
  Answer route(std::string command, std::string body = "{}",
               std::string content_type = "application/json", std::string window = "main") {
    return route(
        {std::move(command), std::move(content_type), key, std::move(window), std::move(body)});
  }

  shell::Capability capability_;
  shell::IpcRouter router_;
  std::vector<shell::Body> received_;
  std::vector<std::string> windows_;
};

TEST_F(RouterTest, RefusesAMissingOrWrongKey) {
  const std::string good = key;
  // Covers no key, a cut one, one with a digit too many, and two of the right length with wrong
  // digits. The message is the same each time, so the answer does not tell how the key was wrong.
  for (const std::string& given : {std::string(), good.substr(0, 63), good + "0",
                                   "1" + good.substr(1), std::string(64, '0')}) {
    const auto answer = route({"known", "application/json", given, "main", "{}"});
    EXPECT_FALSE(answer.ok) << given;
    EXPECT_EQ(answer.value, "invoke refused: missing or wrong key") << given;
  }
  EXPECT_TRUE(received_.empty());
}

TEST_F(RouterTest, DecodesBodiesByContentType) {
  // The media type is compared without regard to case, outer spaces or parameters. An empty JSON
  // body becomes null, while an empty binary body becomes an empty list of bytes. Binary bodies
  // are not parsed, so a stray `{` is just a byte.
  const struct {
    const char* content_type;
    std::string body;
    shell::Body expected;
  } cases[] = {
      {"application/json", R"({"a":[1,2]})", Json::parse(R"({"a":[1,2]})")},
      {"application/json; charset=utf-8", "\"x\"", Json("x")},
      {" Application/JSON ;charset=UTF-8", "3", Json(3)},
      {"application/json", "", Json()},
      {"application/octet-stream", std::string("\0\xff{", 3), shell::Bytes{0, 0xff, '{'}},
      {"APPLICATION/OCTET-STREAM", "", shell::Bytes{}},
  };
  for (const auto& c : cases) {
    const auto answer = route("known", c.body, c.content_type);
    EXPECT_TRUE(answer.ok) << c.content_type;
    // Stops the test here if nothing was stored, because `back` on an empty vector is undefined.
    ASSERT_FALSE(received_.empty()) << c.content_type;
    // Comparing the variants also checks the kind of body, so bytes would not pass for JSON.
    EXPECT_EQ(received_.back(), c.expected) << c.content_type;
  }
  EXPECT_EQ(windows_.front(), "main");
}

TEST_F(RouterTest, RejectsOtherContentTypesAndInvalidJson) {
  // The type must match as a whole, so `application/jsonx` is refused although it starts like a
  // known one. The error repeats the header as given, parameters included; an empty one leaves two
  // spaces in a row.
  const struct {
    const char* command;
    const char* content_type;
    const char* body;
    const char* error;
  } cases[] = {
      {"known", "text/plain", "{}", "content type text/plain is not implemented"},
      {"known", "", "{}", "content type  is not implemented"},
      {"known", "application/jsonx", "{}", "content type application/jsonx is not implemented"},
      {"known", "multipart/form-data; boundary=x", "",
       "content type multipart/form-data; boundary=x is not implemented"},
      {"known", "application/json", "{", "invalid JSON body for command known"},
      {"plugin:fs|read_text_file", "application/json", "nope",
       "invalid JSON body for command plugin:fs|read_text_file"},
  };
  for (const auto& c : cases) {
    const auto answer = route(c.command, c.body, c.content_type);
    EXPECT_FALSE(answer.ok) << c.content_type;
    EXPECT_EQ(answer.value, c.error) << c.content_type;
  }
  EXPECT_TRUE(received_.empty());
}

// A body nested deeper than any record is refused before it is parsed: copying such a value
// would exhaust the stack. Brackets inside strings do not count.
TEST_F(RouterTest, RefusesBodiesNestedTooDeeply) {
  // The outer object adds one level to the brackets: 255 of them make 256 levels, the deepest
  // accepted, as checked at the end of the test.
  const auto nested = [](std::size_t depth) {
    return R"({"a":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"b":1})";
  };
  // The plug-in does not handle `exists`, yet the answer is about nesting, so the body is checked
  // before the command is handed to the plug-in.
  for (const auto& command : {"known", "plugin:fs|exists"}) {
    const auto answer = route(command, nested(80'000));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "invalid JSON body for command " + std::string(command) +
                                ": nested deeper than 256 levels");
  }
  EXPECT_TRUE(received_.empty());
  EXPECT_TRUE(route("known", nested(255)).ok);
  EXPECT_TRUE(route("known", R"({"text":")" + std::string(100'000, '[') + R"("})").ok);
}

// A member named twice in one object is refused, wherever the object lies; the same name in two
// objects, or a name spelt with escapes that differs from another, is not a repeat.
TEST_F(RouterTest, RefusesBodiesThatNameAMemberTwice) {
  const struct {
    std::string body;
    std::string repeated;  // empty: accepted
  } cases[] = {
      {R"({"a":1,"a":1})", "a"},
      {R"({"path":"x","mode":1,"path":"y"})", "path"},
      {R"({"config":{"fps":25,"fps":30}})", "fps"},
      {R"({"items":[{"id":1},{"id":2,"id":3}]})", "id"},
      {R"({"a":1,"\u0061":2})", "a"},
      {R"({"a":{"b":1},"a":{"b":1}})", "a"},
      {R"({"a":{"a":1},"b":{"a":2}})", ""},
      {R"([{"id":1},{"id":2}])", ""},
      {R"({"a":1,"A":2,"a ":3})", ""},
  };
  for (const auto& c : cases) {
    const auto answer = route("known", c.body);
    if (c.repeated.empty()) {
      EXPECT_TRUE(answer.ok) << c.body << ": " << answer.value;
    } else {
      EXPECT_FALSE(answer.ok) << c.body;
      EXPECT_EQ(answer.value,
                "invalid JSON body for command known: duplicate field `" + c.repeated + "`");
    }
  }
  EXPECT_EQ(received_.size(), 3u) << "only the bodies without a repeat reach the command";
}

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
  // The limit in these cases is 3. The object example opens four levels, counting braces and
  // brackets alike, and so fails. An escaped quote does not end a string, so the brackets after it
  // are still text. Closing brackets with no opener must not upset the count: the three openers
  // after them are still within the limit.
  const struct {
    std::string text;
    bool within;
  } cases[] = {
      {"[[[]]]", true},
      {"[[[[]]]]", false},
      {R"(["[[[[[["])", true},
      {R"(["\"[[[["])", true},
      {R"({"a":{"b":[{}]}})", false},
      {"]]]][[[", true},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::nests_within(c.text, 3), c.within) << c.text;
}

TEST_F(RouterTest, UnknownApplicationCommandsAreNotFound) {
  // Names must match exactly, including case and trailing spaces. `plugin` without a colon is
  // treated as an application command.
  for (const char* command : {"unknown", "Known", "known ", "", "plugin"}) {
    const auto answer = route(command);
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.value, "Command " + std::string(command) + " not found");
  }
  shell::Capability capability;
  // This router has no application handler and no plug-in, and must still answer, with the same
  // message as for an unknown command.
  const shell::IpcRouter bare(key, capability);
  std::optional<Answer> answer;
  bare.route({"known", "application/json", key, "main", "{}"},
             std::make_shared<shell::Reply>([&](bool ok, std::string json) {
               answer = Answer{ok, Json::parse(json)};
             }));
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, "Command known not found");
}

TEST_F(RouterTest, AHandlerThatThrowsIsAnsweredWithARejection) {
  // The exception must not leave `route`. The page gets a fixed message with the command's name,
  // and the exception's own text, `boom`, is not passed on.
  const auto answer = route("explodes");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Erreur interne pendant la commande explodes");
}

TEST_F(RouterTest, RoutesPluginCommandsWithinTheGrant) {
  // The errors show the order of the checks. The plug-in is looked up first, so `FS` is reported
  // as not found although it has no grant either. Then come the window and the grant, which stop
  // `write_file` although the plug-in handles it. Last, the plug-in itself turns down `exists`. A
  // missing command after the name counts as an empty one, which is not granted.
  const struct {
    const char* command;
    const char* window;
    bool ok;
    Json value;
  } cases[] = {
      {"plugin:fs|read_text_file",
       "main",
       true,
       {{"plugin", "fs"}, {"command", "read_text_file"}, {"body", {{"path", "/x"}}}}},
      {"plugin:fs|read_text_file",
       "splashscreen",
       true,
       {{"plugin", "fs"}, {"command", "read_text_file"}, {"body", {{"path", "/x"}}}}},
      {"plugin:fs|read_text_file", "other", false, "fs.read_text_file not allowed on window other"},
      {"plugin:fs|read_text_file", "", false, "fs.read_text_file not allowed on window "},
      {"plugin:fs|write_file", "main", false, "fs.write_file not allowed on window main"},
      {"plugin:fs|exists", "main", false, "Command plugin:fs|exists not found"},
      {"plugin:fs", "main", false, "fs. not allowed on window main"},
      {"plugin:fs|", "main", false, "fs. not allowed on window main"},
      {"plugin:dialog|open", "main", false, "plugin dialog not found"},
      {"plugin:FS|read_text_file", "main", false, "plugin FS not found"},
      {"plugin:|read_text_file", "main", false, "plugin  not found"},
  };
  for (const auto& c : cases) {
    const auto answer = route(c.command, R"({"path":"/x"})", "application/json", c.window);
    EXPECT_EQ(answer.ok, c.ok) << c.command << " on " << c.window;
    EXPECT_EQ(answer.value, c.value) << c.command << " on " << c.window;
  }
  EXPECT_TRUE(received_.empty()) << "plug-in commands reached the application";
}

}  // namespace
