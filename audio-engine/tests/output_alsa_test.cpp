// The ALSA host on outputs that are not there, through libasound itself: a configuration of our
// own (ALSA_CONFIG_PATH) whose default PCM names a sound card that does not exist, so that opening
// it fails as it does on a computer without any output ("No such file or directory").
#include "audio_engine/output_alsa.hpp"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "audio_engine/output_hosts.hpp"
#include "audio_engine/output_stream.hpp"
#include "support/temp_dir.hpp"

namespace velmiran::audio {
namespace {

class AlsaWithoutOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto config = folder_.path() / "asound.conf";
    std::ofstream(config) << "pcm.!default { type hw card 30 device 0 }\n";
    ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    snd_config_update_free_global();
  }
  void TearDown() override {
    ::unsetenv("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
  }

  testing_support::TempDir folder_;
  OutputHosts hosts_{make_alsa_backend()};
};

TEST_F(AlsaWithoutOutputs, MissingOutputsAreToldInFrenchWhateverTheSystemSays) {
  struct Case {
    const char* what;
    std::optional<std::string> key;
    const char* message;
  };
  const Case cases[] = {
      {"the default output, no card behind it", std::nullopt,
       "Aucune sortie par défaut disponible pour ce système audio."},
      {"an output no longer listed", "alsa:hw:CARD=Partie,DEV=0",
       "La sortie choisie est déconnectée. Rebranchez-la ou choisissez une autre sortie."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OutputSelection selection;
    selection.device_key = c.key;
    const auto capabilities = query_output_capabilities(hosts_, selection);
    ASSERT_FALSE(capabilities);
    EXPECT_EQ(capabilities.error().code, AudioErrorCode::device_missing);
    EXPECT_EQ(capabilities.error().message, c.message);
    const auto opened = open_output_stream(hosts_, selection, std::nullopt);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, AudioErrorCode::device_missing);
    EXPECT_EQ(opened.error().message, c.message);
  }
}

}  // namespace
}  // namespace velmiran::audio
