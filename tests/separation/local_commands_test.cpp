// The local separation commands through the dispatcher, as the page calls them, against the
// download host stand-in.

#include <gtest/gtest.h>

#include "separation/local/acquire.hpp"
#include "separation/local/run.hpp"
#include "support/app_support.hpp"
#include "support/separation_host.hpp"
#include "support/temporary_home.hpp"

namespace {

using testing_support::Answer;
using testing_support::SentInvoke;

// Sends the separation commands by name and body through an app's dispatcher and checks the
// answers that come back. The fixture hands the app its pause, cancel and child objects and keeps
// pointers to the first two, so a test can read a flag that a command has changed. The one test is
// a single sequence in which later answers depend on the assets installed midway, so its steps
// can't be reordered freely.
class LocalSepCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_app_folders(app_);
    app_.manage(pause_);
    app_.manage(cancel_);
    app_.manage(std::make_shared<velmiran::LocalSepChild>());
  }

  // A command that isn't handled or gives no answer within 30 seconds fails the test, yet a failed
  // Answer still comes back, so callers never read an empty optional.
  Answer call(const std::string& command, shell::Body body = shell::Json::object()) {
    SentInvoke sent(app_, command, std::move(body));
    EXPECT_TRUE(sent.handled()) << command;
    auto answer = sent.wait(false, std::chrono::seconds(30));
    EXPECT_TRUE(answer) << command;
    return answer.value_or(Answer{false, "no answer"});
  }

  // Declared before app_, so it is built first and destroyed last and outlives the app that talks
  // to it.
  testing_support::SeparationHost host_;
  shell::App app_{testing_support::embedded_context(), {.windows = false, .browser_bridge = false}};
  std::shared_ptr<velmiran::LocalSepPause> pause_ = std::make_shared<velmiran::LocalSepPause>();
  std::shared_ptr<velmiran::LocalSepCancel> cancel_ = std::make_shared<velmiran::LocalSepCancel>();
};

TEST_F(LocalSepCommands, FromCatalogueToInstalledAssets) {
  // A raw body answers no key: the flag commands read none.
  EXPECT_EQ(call("local_sep_pause_download", shell::Bytes{1, 2, 3}).value, nullptr);
  EXPECT_TRUE(pause_->flag->load());
  EXPECT_EQ(call("local_sep_resume_download").value, nullptr);
  EXPECT_FALSE(pause_->flag->load());
  EXPECT_EQ(call("local_sep_detect_hardware").value.dump(),
            R"({"hasNvidia":false,"hasOtherGpu":false})");

  auto catalog = call("local_sep_list_catalog");
  ASSERT_TRUE(catalog.ok) << catalog.value.dump();
  EXPECT_EQ(catalog.value["models"][0]["installed"], false);
  EXPECT_EQ(catalog.value["pipelines"][0].dump(),
            R"({"id":"p1","displayName":"Qualité","modelIds":["m1","m2"]})");
  const auto before = call("local_sep_model_sample_rate", shell::Json{{"modelId", "m1"}});
  EXPECT_FALSE(before.ok);
  // rfind from position 0 is a prefix test, which leaves the system's own error text after "read
  // yaml: " open.
  EXPECT_EQ(before.value.get<std::string>().rfind("read yaml: ", 0), 0u);

  const auto acquired = call("local_sep_ensure_assets", shell::Json{{"modelIds", {"m1"}}});
  ASSERT_TRUE(acquired.ok) << acquired.value.dump();
  EXPECT_EQ(call("local_sep_model_sample_rate", shell::Json{{"modelId", "m1"}}).value, 44100);
  EXPECT_EQ(call("local_sep_runtime_status").value.dump(),
            R"({"installedVariant":"cpu","neededVariant":"cpu","neededBytes":0})");
  EXPECT_EQ(call("local_sep_list_models").value[0]["installedVersion"], "1.0");
  EXPECT_EQ(call("local_sep_cleanup_orphans", shell::Json{{"keepIds", {"m1"}}}).value, 0);

  const auto missing =
      call("start_local_separation",
           shell::Json{
               {"projectId", "p1"}, {"modelId", "m2"}, {"inWav", "/none.wav"}, {"stemId", "s1"}});
  // Only m1 was acquired above, so m2 is refused, and the answer speaks of the model rather than
  // of the input path.
  EXPECT_EQ(missing.value, "model not installed (run ensure_model first)");
  EXPECT_EQ(call("cancel_local_separation").value, nullptr);
  EXPECT_TRUE(cancel_->flag->load());
}

}  // namespace
