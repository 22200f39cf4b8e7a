/*
 * Turns an audio host and an optional device key into an open-ready device, a device list or a set
 * of capabilities. A key joins the host's word and the backend's own identifier; lookups compare
 * whole keys and refuse one that several devices share. Backend failures pass through one table
 * that gives them an error code and a French text. It also holds the per-thread mark that tells
 * whether code runs inside a realtime callback.
 */
#include "audio_engine/output_hosts.hpp"

#include <map>

namespace velmiran::audio {
namespace {

AudioError no_default_output() {
  return {AudioErrorCode::device_missing, no_default_output_text};
}

template <class T>
AudioError failure_of(const DeviceResult<T>& result) {
  return audio_error_from_device(std::get<1>(result));
}

// Keys of every device, or the failure of the first identifier that cannot be read.
Result<std::vector<std::string>> keys_of(AudioHost host, const DeviceList& devices) {
  std::vector<std::string> keys;
  for (const auto& device : devices) {
    auto id = device->native_id();
    // One unreadable identifier fails the whole list. Skipping it would shift the keys against the
    // devices, and resolve_output_device uses a key's index to pick the device.
    if (failed(id)) return failure_of(id);
    keys.push_back(device_key(host, std::get<0>(id)));
  }
  return keys;
}

}  // namespace

const char* audio_host_word(AudioHost host) {
  switch (host) {
    case AudioHost::wasapi:
      return "wasapi";
    case AudioHost::asio:
      return "asio";
    case AudioHost::core_audio:
      return "coreAudio";
    case AudioHost::alsa:
      return "alsa";
  }
  return "alsa";
}

const char* sample_format_text(SampleFormat format) {
  // Indexed by the enum's numeric value, so the order must follow the declaration of SampleFormat;
  // a format added there needs its text at the same place.
  static constexpr const char* texts[] = {"i8",  "i16", "i24",   "i32",    "i64",
                                          "u8",  "u16", "u24",   "u32",    "u64",
                                          "f32", "f64", "dsdu8", "dsdu16", "dsdu32"};
  return texts[static_cast<std::size_t>(format)];
}

namespace {
// One flag per thread, so the audio thread's mark is invisible to others. It is not a counter:
// scopes must not be nested on one thread, since the end of the inner one would clear the mark for
// the outer.
thread_local bool realtime_callback = false;
}  // namespace

RealtimeScope::RealtimeScope() {
  realtime_callback = true;
}
RealtimeScope::~RealtimeScope() {
  realtime_callback = false;
}
bool in_realtime_callback() {
  return realtime_callback;
}

std::size_t sample_bytes(SampleFormat format) {
  using enum SampleFormat;
  switch (format) {
    case i8:
    case u8:
    case dsdu8:
      return 1;
    case i16:
    case u16:
    case dsdu16:
      return 2;
    case i64:
    case u64:
    case f64:
      return 8;
    default:
      // The 24-bit formats belong here as well: a sample takes 4 bytes, as in ALSA's S24_LE and
      // U24_LE. Buffer sizes and write offsets depend on this.
      return 4;
  }
}

AudioError audio_error_from_device(const DeviceFailure& failure) {
  struct Row {
    AudioErrorCode code;
    const char* text;
  };
  using enum AudioErrorCode;
  // Needs a row for each DeviceErrorKind in use: at() below throws for a kind without one.
  static const std::map<DeviceErrorKind, Row> rows = {
      {DeviceErrorKind::busy,
       {device_busy,
        "L’appareil audio demandé est momentanément occupé. Une autre application ou un autre "
        "flux l’utilise peut-être."}},
      {DeviceErrorKind::route_changed,
       {backend_failed,
        "Le trajet du son a changé : le flux a été redirigé automatiquement vers un autre "
        "appareil."}},
      {DeviceErrorKind::device_gone,
       {device_missing,
        "L’appareil audio demandé n’est pas disponible. Il a peut-être été déconnecté."}},
      {DeviceErrorKind::host_gone,
       {backend_failed,
        "Le système audio demandé n’est pas disponible. Son service n’est peut-être pas installé "
        "ou pas lancé."}},
      {DeviceErrorKind::invalid_argument, {unsupported_config, "Réglage audio invalide."}},
      {DeviceErrorKind::permission_denied,
       {backend_failed, "Accès à l’appareil audio refusé. Accordez l’accès puis réessayez."}},
      {DeviceErrorKind::realtime_refused,
       {backend_failed,
        "La priorité temps réel a été refusée au son : sous forte charge, il peut prendre du "
        "retard ou craquer."}},
      {DeviceErrorKind::resource_limit,
       {backend_failed,
        "Le système n’a plus assez de ressources pour le son. Fermez des applications puis "
        "réessayez."}},
      {DeviceErrorKind::config_invalidated,
       {backend_failed, "Le format de la sortie audio a changé : le flux doit être rouvert."}},
      {DeviceErrorKind::config_unsupported,
       {unsupported_config, "L’appareil ne prend pas en charge ce format de sortie."}},
      {DeviceErrorKind::operation_unsupported,
       {backend_failed, "Cette opération n’est pas prise en charge par l’appareil audio."}},
      {DeviceErrorKind::xrun,
       {backend_failed, "Le son a été interrompu : le tampon audio s’est vidé ou a débordé."}},
      {DeviceErrorKind::unclassified,
       {backend_failed, "Le pilote audio a signalé une erreur inconnue."}},
      {DeviceErrorKind::other, {backend_failed, "Une erreur audio s’est produite."}},
  };
  const auto& row = rows.at(failure.kind);
  // A message set by the backend replaces the row's text, but the code still comes from the kind.
  // A missing default output thus keeps device_missing with its own wording.
  return {row.code, failure.message.empty() ? std::string(row.text) : failure.message};
}

Result<std::shared_ptr<OutputBackend>> output_host(const OutputHosts& hosts, AudioHost host) {
  // ALSA is the one host served here, and only when its backend is set; any other value gives
  // host_unavailable.
  if (host == AudioHost::alsa && hosts.alsa) return hosts.alsa;
  return AudioError{AudioErrorCode::host_unavailable,
                    "Ce système audio n’est pas disponible dans ce build ou sur cette plateforme."};
}

std::string device_key(AudioHost host, std::string_view native_id) {
  // For example, host alsa and identifier default give alsa:default.
  std::string key = audio_host_word(host);
  key += ':';
  key += native_id;
  return key;
}

Result<std::size_t> find_device_key(const std::vector<std::string>& keys, std::string_view wanted) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] != wanted) continue;
    // Looks on for a second match instead of taking the first, which might be the wrong device.
    // With keys a, b, a, wanting b gives index 1, while wanting a is refused as ambiguous.
    for (std::size_t j = i + 1; j < keys.size(); ++j) {
      if (keys[j] == wanted) {
        return AudioError{
            AudioErrorCode::device_ambiguous,
            "Plusieurs appareils partagent cet identifiant. Choisissez une autre sortie."};
      }
    }
    return i;
  }
  return AudioError{AudioErrorCode::device_missing, chosen_output_gone_text};
}

// The default output is always looked up again among all devices by its key, so a default
// whose key another device shares is refused as ambiguous.
Result<std::unique_ptr<OutputDeviceHandle>> resolve_output_device(
    const OutputHosts& hosts, const OutputSelection& selection) {
  auto host = output_host(hosts, selection.host);
  if (!host) return host.error();
  std::string wanted;
  if (selection.device_key) {
    // Taken as a whole key, host word included; a key made for another host matches nothing and
    // ends as device_missing.
    wanted = *selection.device_key;
  } else {
    auto fallback = (*host)->default_device();
    // Any failure on this path is reported as having no default output, whatever its cause.
    if (failed(fallback) || !std::get<0>(fallback)) return no_default_output();
    auto id = std::get<0>(fallback)->native_id();
    if (failed(id)) return no_default_output();
    wanted = device_key(selection.host, std::get<0>(id));
  }
  auto listed = (*host)->devices();
  if (failed(listed)) return failure_of(listed);
  auto& devices = std::get<0>(listed);
  auto keys = keys_of(selection.host, devices);
  if (!keys) return keys.error();
  auto found = find_device_key(*keys, wanted);
  if (!found) return found.error();
  // Takes the handle out of the list; the other handles are destroyed with the list on return.
  return std::move(devices[*found]);
}

Result<OutputCapabilities> device_capabilities(const OutputDeviceHandle& device) {
  // Both queries must succeed. With ALSA each one opens the PCM, so a device in use can fail here.
  auto fallback = device.default_config();
  if (failed(fallback)) return failure_of(fallback);
  auto configs = device.configs();
  if (failed(configs)) return failure_of(configs);
  OutputCapabilities capabilities;
  capabilities.formats = std::move(std::get<0>(configs));
  capabilities.default_rate = std::get<0>(fallback).rate;
  capabilities.default_channels = std::get<0>(fallback).channels;
  return capabilities;
}

Result<std::vector<OutputDevice>> list_output_devices(const OutputHosts& hosts, AudioHost host) {
  auto backend = output_host(hosts, host);
  if (!backend) return backend.error();
  std::optional<std::string> default_id;
  // A default that cannot be found does not stop the listing: default_id stays empty, equals no
  // identifier, and no entry is marked as default.
  if (auto fallback = (*backend)->default_device(); !failed(fallback) && std::get<0>(fallback)) {
    if (auto id = std::get<0>(fallback)->native_id(); !failed(id)) default_id = std::get<0>(id);
  }
  auto listed = (*backend)->devices();
  if (failed(listed)) return failure_of(listed);
  std::vector<OutputDevice> entries;
  std::map<std::string, int> uses;
  for (const auto& device : std::get<0>(listed)) {
    auto id = device->native_id();
    if (failed(id)) return failure_of(id);
    const auto& native = std::get<0>(id);
    entries.push_back({device_key(host, native), device->name(), host, default_id == native});
    ++uses[entries.back().key];
  }
  // Done in a second pass because a duplicate may come later in the list. All entries sharing a
  // key are marked, the same ones find_device_key would refuse.
  for (auto& entry : entries) entry.ambiguous = uses[entry.key] > 1;
  return entries;
}

}  // namespace velmiran::audio
