/*
 * Checks how the splash payload survives decoding and encoding, how its holder keeps it and gives
 * it up, and how window events are answered around the handoff. The payload tests send JSON
 * through decode and encode and compare dumped text, so key order counts as much as values.
 * Refusals are matched on the exact text of the thrown DecodeError. The window tests pass a
 * recording window to on_window_event, with a new app for each case.
 */
#include "app/splash.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/splash_decode.hpp"
#include "support/app_support.hpp"

namespace {

using shell::Json;
using velmiran::SplashPayload;

// Every key of a project, in the order the page expects them.
Json full_project() {
  // The cloudVersion is 2^53 + 1, which a double cannot hold: a detour through floating point
  // would give 9007199254740992 and the dumps would differ.
  return Json::parse(R"({
    "id": "p1", "name": "Démo", "path": "/p/demo", "appDataPath": "/data/p1",
    "lastOpened": "2024-05-01T10:00:00Z", "duration": "00:03:12", "tracksCount": 4,
    "videoPath": "/v/demo.mp4", "createdAt": "2024-04-01", "updatedAt": "2024-05-01",
    "status": "active", "kind": "dub", "workspace": "w1", "isCloud": false, "ownerId": "u1",
    "cloudVersion": 9007199254740993, "lastSyncedAt": "2024-05-02", "syncRole": "owner",
    "mirrorAccount": "m@x"
  })");
}

Json minimal_project() {
  return Json::parse(R"({"id": "p2", "name": "Vide", "path": "/p/vide", "lastOpened": "t1",
                         "createdAt": "t0", "updatedAt": "t1"})");
}

// What the encoder writes for the minimal project: the always-written keys as null.
Json minimal_project_encoded() {
  // The position of each null matters, because comparisons are on dumped text. Other optional
  // keys, such as status and kind, stay out altogether when unset.
  return Json::parse(R"({"id": "p2", "name": "Vide", "path": "/p/vide", "appDataPath": null,
                         "lastOpened": "t1", "duration": null, "tracksCount": null,
                         "videoPath": null, "createdAt": "t0", "updatedAt": "t1"})");
}

// The user has three forms: a record, null, which is written as a null currentUser, and the
// discarded marker, which leaves the key out.
Json payload(Json projects, const Json& user) {
  Json json;
  json["projects"] = std::move(projects);
  if (!user.is_discarded()) json["currentUser"] = user;
  return json;
}

Json round_trip(const Json& json) {
  return velmiran::encode(shell::decode<SplashPayload>(json));
}

// Reverses the outermost keys and copies nested values as they are, so a caller reverses each
// level it cares about. The result differs from the input only if Json keeps insertion order, on
// which the order tests depend.
Json reversed(const Json& object) {
  Json result = Json::object();
  std::vector<std::pair<std::string, Json>> items;
  for (const auto& [key, value] : object.items()) items.emplace_back(key, value);
  for (auto it = items.rbegin(); it != items.rend(); ++it) result[it->first] = it->second;
  return result;
}

// Marks a key left out.
const Json absent = Json(Json::value_t::discarded);

TEST(SplashPayload, EncodesInTableOrderWhateverTheInputOrder) {
  const Json user = Json::parse(R"({"id": "u", "name": "Ana", "email": "a@x", "image": "i.png"})");
  // This value already has the nulls of the encoded minimal project, so using it as an input too
  // shows that encoding its own output changes nothing.
  const auto expected = payload(Json::array({full_project(), minimal_project_encoded()}), user);

  Json shuffled = Json::object();
  shuffled["currentUser"] = reversed(user);
  shuffled["projects"] = Json::array({reversed(full_project()), reversed(minimal_project())});

  for (const auto& input : {expected, shuffled}) {
    EXPECT_EQ(round_trip(input).dump(), expected.dump());
  }
}

TEST(SplashPayload, OptionalKeysMayBeMissingOrNull) {
  auto all_null = minimal_project();
  // These are the 13 keys that full_project has and minimal_project lacks, 19 against 6. An
  // optional key added later belongs here too, or its null form goes untested.
  for (const char* key :
       {"appDataPath", "duration", "tracksCount", "videoPath", "status", "kind", "workspace",
        "isCloud", "ownerId", "cloudVersion", "lastSyncedAt", "syncRole", "mirrorAccount"}) {
    all_null[key] = nullptr;
  }
  // The nullptr gives a null currentUser and not a missing key: the encoder is expected to write
  // that key even when the input had none.
  const auto expected = payload(Json::array({minimal_project_encoded()}), nullptr);
  for (const auto& project : {minimal_project(), all_null}) {
    for (const auto& user : {absent, Json(nullptr)}) {
      EXPECT_EQ(round_trip(payload(Json::array({project}), user)).dump(), expected.dump())
          << project << " user " << user;
    }
  }
}

TEST(SplashPayload, PresentOptionalsAreWrittenOnlyWhenSet) {
  // Zero counts as set, so cloudVersion 0 is written; null counts as unset, so kind disappears
  // while workspace remains.
  const struct {
    const char* name;
    Json changes;
    Json written;
  } cases[] = {
      {"status only", {{"status", "archived"}}, {{"status", "archived"}}},
      {"cloud fields",
       {{"isCloud", true}, {"cloudVersion", 0}, {"syncRole", "viewer"}},
       {{"isCloud", true}, {"cloudVersion", 0}, {"syncRole", "viewer"}}},
      {"mirror and owner, reversed",
       {{"mirrorAccount", "m"}, {"ownerId", "o"}},
       {{"ownerId", "o"}, {"mirrorAccount", "m"}}},
      {"null among set", {{"kind", nullptr}, {"workspace", "w"}}, {{"workspace", "w"}}},
  };
  for (const auto& c : cases) {
    auto project = minimal_project();
    project.update(c.changes);
    auto expected = minimal_project_encoded();
    // New keys are appended in the order of written, so that list has to follow the encoder's
    // order. With mirrorAccount before ownerId in the input, the expected text still ends with
    // ownerId, then mirrorAccount.
    for (const auto& [key, value] : c.written.items()) expected[key] = value;
    EXPECT_EQ(round_trip(payload(Json::array({project}), absent))["projects"][0].dump(),
              expected.dump())
        << c.name;
  }
}

TEST(SplashPayload, UserImageOnlyWhenPresent) {
  // A missing image and a null image both give no image key, unlike the project keys that are
  // written as null. An empty string is a value and stays.
  const struct {
    Json user;
    Json written;
  } cases[] = {
      {Json::parse(R"({"id": "u", "name": "n", "email": "e"})"),
       Json::parse(R"({"id": "u", "name": "n", "email": "e"})")},
      {Json::parse(R"({"image": null, "email": "e", "name": "n", "id": "u"})"),
       Json::parse(R"({"id": "u", "name": "n", "email": "e"})")},
      {Json::parse(R"({"id": "u", "name": "n", "email": "e", "image": "", "role": 1})"),
       Json::parse(R"({"id": "u", "name": "n", "email": "e", "image": ""})")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_trip(payload(Json::array(), c.user))["currentUser"].dump(), c.written.dump())
        << c.user;
  }
}

// Puts an extra key at three levels, project, user and payload, and expects the same text as
// without them.
TEST(SplashPayload, UnknownKeysAreIgnored) {
  auto project = full_project();
  project["future"] = {{"nested", true}};
  auto json = payload(Json::array({project}), Json::parse(R"({"id": "u", "name": "n",
                                                              "email": "e", "plan": "pro"})"));
  json["version"] = 2;
  const auto expected = payload(Json::array({full_project()}),
                                Json::parse(R"({"id": "u", "name": "n", "email": "e"})"));
  EXPECT_EQ(round_trip(json).dump(), expected.dump());
}

TEST(SplashPayload, RefusesMalformedRecords) {
  // The project is taken by value, so cases do not affect each other. The absent marker erases the
  // key, whereas nullptr stores a null, and the two lead to different messages.
  const auto with = [](Json project, const char* key, Json value) {
    if (value.is_discarded()) {
      project.erase(key);
    } else {
      project[key] = std::move(value);
    }
    return payload(Json::array({project}), absent);
  };
  // Each input has one fault, so the message does not depend on which problem is found first. The
  // large cloudVersion is 2^63, one above the greatest i64: it is an integer, hence an invalid
  // value and not an invalid type.
  const struct {
    const char* name;
    Json json;
    std::string message;
  } cases[] = {
      {"payload not a record", Json::array(),
       "invalid type: sequence, expected struct SplashPayload"},
      {"no projects", Json::object(), "missing field `projects`"},
      {"null projects", Json{{"projects", nullptr}}, "invalid type: null, expected a sequence"},
      {"project not a record", payload(Json::array({"p"}), absent),
       "invalid type: string \"p\", expected struct SplashProjectPayload"},
      {"no id", with(minimal_project(), "id", absent), "missing field `id`"},
      {"no updatedAt", with(minimal_project(), "updatedAt", absent), "missing field `updatedAt`"},
      {"null name", with(minimal_project(), "name", nullptr),
       "invalid type: null, expected a string"},
      {"numeric path", with(minimal_project(), "path", 3),
       "invalid type: integer `3`, expected a string"},
      {"tracksCount fraction", with(minimal_project(), "tracksCount", 2.5),
       "invalid type: floating point `2.5`, expected i64"},
      {"tracksCount text", with(minimal_project(), "tracksCount", "2"),
       "invalid type: string \"2\", expected i64"},
      {"cloudVersion too large",
       with(minimal_project(), "cloudVersion", Json::parse("9223372036854775808")),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"isCloud number", with(minimal_project(), "isCloud", 1),
       "invalid type: integer `1`, expected a boolean"},
      {"user not a record", payload(Json::array(), "ana"),
       "invalid type: string \"ana\", expected struct SplashUserPayload"},
      {"user without email", payload(Json::array(), Json::parse(R"({"id": "u", "name": "n"})")),
       "missing field `email`"},
      {"user image number",
       payload(Json::array(), Json::parse(R"({"id": "u", "name": "n", "email": "e", "image": 5})")),
       "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    try {
      shell::decode<SplashPayload>(c.json);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const shell::DecodeError& error) {
      // The message is a std::string, so what() is compared by content and not by pointer.
      EXPECT_EQ(error.what(), c.message) << c.name;
    }
  }
}

SplashPayload payload_named(const std::string& id) {
  auto project = minimal_project();
  project["id"] = id;
  return shell::decode<SplashPayload>(payload(Json::array({project}), absent));
}

TEST(SplashState, StoreReplacesAndTakeLeavesNone) {
  velmiran::SplashState state;
  EXPECT_FALSE(state.peek());
  EXPECT_FALSE(state.take());

  state.store(payload_named("first"));
  state.store(payload_named("second"));
  // Stops the test if the slot is empty, since the next line dereferences the result.
  ASSERT_TRUE(state.peek());
  EXPECT_EQ(state.peek()->projects.at(0).id, "second");
  EXPECT_TRUE(state.peek()) << "peek consumed the payload";

  const auto taken = state.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->projects.at(0).id, "second");
  EXPECT_FALSE(state.take());
  EXPECT_FALSE(state.peek());

  state.store(payload_named("third"));
  EXPECT_EQ(state.take()->projects.at(0).id, "third");
}

TEST(SplashState, HandedOffStaysSet) {
  velmiran::SplashState state;
  EXPECT_FALSE(state.handed_off());
  state.mark_handed_off();
  state.mark_handed_off();
  EXPECT_TRUE(state.handed_off());
  // Filling and emptying the payload slot must not reset the flag.
  state.store(payload_named("x"));
  state.take();
  EXPECT_TRUE(state.handed_off());
}

// A window that only records what it was asked.
class RecordingWindow final : public shell::Window {
 public:
  explicit RecordingWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void show() override {}
  void set_focus() override {}
  void set_decorations(bool) override {}
  bool is_visible() const override { return true; }
  void restore_saved_state() override {}
  void request_close() override {}
  void destroy() override {}
  void on_destroyed(std::function<void()>) override {}
  // Drops the callback without running it, so a test sees only that the request was made and with
  // which timeout.
  void ask_page_to_close(std::chrono::milliseconds timeout, std::function<void()>) override {
    close_timeouts.push_back(timeout);
  }
  void allow_microphone_requests() override {}
  void evaluate_script(const std::string&) override {}

  std::vector<std::chrono::milliseconds> close_timeouts;

 private:
  std::string label_;
};

// A close goes through only for the splash window with a managed state marked as handed off. The
// main window is held back even then, and destroyed events are neither prevented nor followed by a
// request to the page.
TEST(SplashWindowEvents, OnlyTheHandOffClosesQuietly) {
  using Kind = shell::WindowEvent::Kind;
  const struct {
    const char* name;
    const char* label;
    Kind kind;
    bool managed;
    bool handed_off;
    bool prevented;
  } cases[] = {
      {"splash after hand-off", "splashscreen", Kind::close_requested, true, true, false},
      {"splash before hand-off", "splashscreen", Kind::close_requested, true, false, true},
      {"splash, no state", "splashscreen", Kind::close_requested, false, false, true},
      {"main after hand-off", "main", Kind::close_requested, true, true, true},
      {"main before hand-off", "main", Kind::close_requested, true, false, true},
      {"main destroyed", "main", Kind::destroyed, true, false, false},
      {"splash destroyed", "splashscreen", Kind::destroyed, true, true, false},
  };
  for (const auto& c : cases) {
    shell::App app(testing_support::embedded_context(), {});
    // One case leaves the state unregistered; the handler must cope with that and treat the close
    // as it does before the handoff.
    if (c.managed) {
      auto state = std::make_shared<velmiran::SplashState>();
      if (c.handed_off) state->mark_handed_off();
      app.manage(state);
    }
    RecordingWindow window(c.label);
    shell::WindowEvent event{c.kind};
    velmiran::on_window_event(app, window, event);
    EXPECT_EQ(event.close_prevented, c.prevented) << c.name;
    // A prevented close must ask the page exactly once, with 10 seconds held as 10000
    // milliseconds. Comparing whole vectors also catches a repeated request.
    const auto expected_asks =
        c.prevented ? std::vector<std::chrono::milliseconds>{std::chrono::seconds(10)}
                    : std::vector<std::chrono::milliseconds>{};
    EXPECT_EQ(window.close_timeouts, expected_asks) << c.name;
  }
}

}  // namespace
