// Hosts, device keys, resolution, capabilities and listing over the scripted virtual host.
#include "audio_engine/output_hosts.hpp"

#include <gtest/gtest.h>

#include "audio_engine/output_virtual.hpp"

namespace velmiran::audio {
namespace {

// Both members share one VirtualOutput, so a device scripted through output is what the functions
// under test find through hosts. The declaration order matters: members are initialised top to
// bottom, and hosts copies a pointer that output must already hold.
struct Hosts {
  std::shared_ptr<VirtualOutput> output = std::make_shared<VirtualOutput>(false);
  OutputHosts hosts{output};
};

VirtualDevice device(std::string id, std::string name = "Sortie") {
  VirtualDevice d;
  d.id = std::move(id);
  d.name = std::move(name);
  return d;
}

// An empty key asks for the host's default device, while a set key such as "alsa:a" names one
// device. The rest of the selection keeps its defaults.
OutputSelection select(std::optional<std::string> key) {
  OutputSelection s;
  s.device_key = std::move(key);
  return s;
}

TEST(OutputHostsTest, OnlyTheAlsaHostIsServed) {
  Hosts h;
  h.output->set_devices({device("a")}, "a");
  // Device "a" is present and is the default, so the refusal comes from the host asked for and not
  // from an empty list.
  for (auto host : {AudioHost::wasapi, AudioHost::asio, AudioHost::core_audio}) {
    const auto listed = list_output_devices(h.hosts, host);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(),
              (AudioError{AudioErrorCode::host_unavailable,
                          "Ce système audio n’est pas disponible dans ce build ou sur cette "
                          "plateforme."}));
  }
  EXPECT_TRUE(list_output_devices(h.hosts, AudioHost::alsa));
  // A default-constructed OutputHosts carries no output, so even the ALSA host is refused.
  EXPECT_FALSE(list_output_devices(OutputHosts{}, AudioHost::alsa));
}

TEST(OutputHostsTest, FindDeviceKeyCases) {
  // The list holds a capital "B" to show that keys are compared with case, and "alsa:c" twice to
  // show what a shared key does.
  const std::vector<std::string> keys = {"alsa:a", "alsa:B", "alsa:c", "alsa:c"};
  // The result is an index into the list: "alsa:B" is the second entry, hence 1.
  EXPECT_EQ(*find_device_key(keys, "alsa:B"), 1u);
  EXPECT_EQ(find_device_key(keys, "alsa:b").error().code, AudioErrorCode::device_missing);
  // Two equal keys give an error instead of the first match, because the caller could not tell
  // which device it would get.
  EXPECT_EQ(find_device_key(keys, "alsa:c").error(),
            (AudioError{AudioErrorCode::device_ambiguous,
                        "Plusieurs appareils partagent cet identifiant. Choisissez une autre "
                        "sortie."}));
  EXPECT_EQ(find_device_key({}, "alsa:a").error().message,
            "La sortie choisie est déconnectée. Rebranchez-la ou choisissez une autre sortie.");
}

TEST(OutputHostsTest, ResolutionTable) {
  // A row with an error ignores resolved, and a row without one expects that native id. An empty
  // key means the default device is asked for.
  struct Case {
    const char* what;
    std::vector<VirtualDevice> devices;
    std::optional<std::string> default_id;
    std::optional<std::string> key;
    std::optional<AudioErrorCode> error;
    std::string resolved;
  };
  // This device is listed, but its id cannot be read, so no key can be formed for it.
  auto unreadable = device("x");
  unreadable.unreadable_id = true;
  // Two rows are easy to get wrong. "default shared by two" is ambiguous although no key was
  // given, so the default goes through the same uniqueness rule as a named device. In "one
  // unreadable id", device "a" is present, readable and asked for by its right key, yet the lookup
  // fails, because one unreadable neighbour spoils the whole resolution.
  const std::vector<Case> cases = {
      {"default", {device("a"), device("b")}, "b", std::nullopt, std::nullopt, "b"},
      {"by key", {device("a"), device("b")}, "b", "alsa:a", std::nullopt, "a"},
      {"default shared by two",
       {device("a"), device("a")},
       "a",
       std::nullopt,
       AudioErrorCode::device_ambiguous,
       ""},
      {"no default", {device("a")}, std::nullopt, std::nullopt, AudioErrorCode::device_missing, ""},
      {"case differs", {device("a")}, "a", "alsa:A", AudioErrorCode::device_missing, ""},
      {"empty host with key", {}, std::nullopt, "alsa:a", AudioErrorCode::device_missing, ""},
      {"one unreadable id",
       {device("a"), unreadable},
       "a",
       "alsa:a",
       AudioErrorCode::device_missing,
       ""},
  };
  for (const auto& c : cases) {
    // A fresh host for each row keeps the devices of one case from reaching the next.
    Hosts h;
    h.output->set_devices(c.devices, c.default_id);
    const auto resolved = resolve_output_device(h.hosts, select(c.key));
    if (c.error) {
      ASSERT_FALSE(resolved) << c.what;
      EXPECT_EQ(resolved.error().code, *c.error) << c.what;
    } else {
      ASSERT_TRUE(resolved) << c.what << ": " << resolved.error().message;
      // The native id comes back without the "alsa:" prefix that the key carries: key "alsa:a"
      // resolves to id "a".
      EXPECT_EQ(std::get<0>((*resolved)->native_id()), c.resolved) << c.what;
    }
  }
  // With no key and no default the user reads words about the default output, different from those
  // for a chosen device that is gone.
  Hosts h;
  h.output->set_devices({}, std::nullopt);
  EXPECT_EQ(resolve_output_device(h.hosts, select(std::nullopt)).error().message,
            "Aucune sortie par défaut disponible pour ce système audio.");
}

TEST(OutputHostsTest, ListingMarksDefaultAndSharedKeys) {
  Hosts h;
  // Names and ids are shared on purpose in different pairs: "a" and "b" have one name but two
  // keys, while the last two devices have one key. Sharing a name must not set the ambiguous flag.
  h.output->set_devices(
      {device("a", "Même nom"), device("b", "Même nom"), device("c"), device("c")}, "b");
  const auto listed = list_output_devices(h.hosts, AudioHost::alsa);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ((*listed)[0], (OutputDevice{"alsa:a", "Même nom", AudioHost::alsa, false, false}));
  EXPECT_EQ((*listed)[1], (OutputDevice{"alsa:b", "Même nom", AudioHost::alsa, true, false}));
  // Both holders of the shared key are flagged, not just the second, so neither can be offered as
  // a certain choice.
  EXPECT_TRUE((*listed)[2].ambiguous);
  EXPECT_TRUE((*listed)[3].ambiguous);

  h.output->set_default("gone");  // a default that is not enumerated marks nothing
  const auto devices = list_output_devices(h.hosts, AudioHost::alsa);
  for (const auto& entry : *devices) {
    EXPECT_FALSE(entry.is_default);
  }
  // An empty host is a success with an empty list, unlike resolution, which fails when there is
  // nothing to resolve.
  h.output->set_devices({}, std::nullopt);
  EXPECT_TRUE(list_output_devices(h.hosts, AudioHost::alsa)->empty());
  auto unreadable = device("x");
  unreadable.unreadable_id = true;
  // A single unreadable id fails the whole listing. The entry is not skipped, even though "a"
  // could be listed.
  h.output->set_devices({device("a"), unreadable}, "a");
  EXPECT_FALSE(list_output_devices(h.hosts, AudioHost::alsa));
}

TEST(OutputHostsTest, CapabilitiesKeepLibraryOrderAndUnknownBuffers) {
  auto d = device("a");
  d.default_config = {44'100, 2};
  // The first range leaves its buffer bounds unset and the second gives 64 to 4,096, so known and
  // unknown bounds are both carried through.
  d.configs = {{2, 44'100, 48'000, std::nullopt, std::nullopt, SampleFormat::i16},
               {8, 8'000, 192'000, 64, 4'096, SampleFormat::f32}};
  Hosts h;
  h.output->set_devices({d}, "a");
  const auto resolved = resolve_output_device(h.hosts, select(std::nullopt));
  ASSERT_TRUE(resolved);
  const auto capabilities = device_capabilities(**resolved);
  ASSERT_TRUE(capabilities);
  EXPECT_EQ(capabilities->default_rate, 44'100u);
  EXPECT_EQ(capabilities->default_channels, 2u);
  EXPECT_FALSE(capabilities->driver_panel);
  // This compares the whole vector, so a reordered, merged or dropped range would fail here as
  // well as a changed field.
  EXPECT_EQ(capabilities->formats, d.configs);
  // Unknown bounds must stay unset. A made-up 0 would look like a real limit to whoever checks a
  // fixed buffer size.
  EXPECT_FALSE(capabilities->formats[0].min_buffer);
}

// Every kind of device failure reaches the user with its code and French words; a failure's own
// words stand instead.
TEST(OutputHostsTest, DeviceFailuresBecomeAudioErrors) {
  using enum DeviceErrorKind;
  using enum AudioErrorCode;
  struct Case {
    DeviceErrorKind kind;
    AudioErrorCode code;
    const char* text;
  };
  // Many kinds share backend_failed, so the text is what tells the user one from another. The
  // kinds that a different device or format could settle have codes of their own: device_busy,
  // device_missing and unsupported_config.
  const Case cases[] = {
      {busy, device_busy,
       "L’appareil audio demandé est momentanément occupé. Une autre application ou un autre "
       "flux l’utilise peut-être."},
      {route_changed, backend_failed,
       "Le trajet du son a changé : le flux a été redirigé automatiquement vers un autre "
       "appareil."},
      {device_gone, device_missing,
       "L’appareil audio demandé n’est pas disponible. Il a peut-être été déconnecté."},
      {host_gone, backend_failed,
       "Le système audio demandé n’est pas disponible. Son service n’est peut-être pas installé "
       "ou pas lancé."},
      {invalid_argument, unsupported_config, "Réglage audio invalide."},
      {permission_denied, backend_failed,
       "Accès à l’appareil audio refusé. Accordez l’accès puis réessayez."},
      {realtime_refused, backend_failed,
       "La priorité temps réel a été refusée au son : sous forte charge, il peut prendre du "
       "retard ou craquer."},
      {resource_limit, backend_failed,
       "Le système n’a plus assez de ressources pour le son. Fermez des applications puis "
       "réessayez."},
      {config_invalidated, backend_failed,
       "Le format de la sortie audio a changé : le flux doit être rouvert."},
      {config_unsupported, unsupported_config,
       "L’appareil ne prend pas en charge ce format de sortie."},
      {operation_unsupported, backend_failed,
       "Cette opération n’est pas prise en charge par l’appareil audio."},
      {xrun, backend_failed, "Le son a été interrompu : le tampon audio s’est vidé ou a débordé."},
      {unclassified, backend_failed, "Le pilote audio a signalé une erreur inconnue."},
      {other, backend_failed, "Une erreur audio s’est produite."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audio_error_from_device({c.kind, ""}), (AudioError{c.code, c.text}));
    // The failure's own words replace the stock text but leave the code alone: busy with "Texte
    // propre." is still device_busy.
    EXPECT_EQ(audio_error_from_device({c.kind, "Texte propre."}),
              (AudioError{c.code, "Texte propre."}));
  }
}

}  // namespace
}  // namespace velmiran::audio
