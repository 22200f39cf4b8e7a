#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio_engine/output_device.hpp"

// Everything that comes before a stream: hosts, device keys ("host:native id", compared byte for
// byte), the device a selection means, capabilities and the listing of a host's outputs.
namespace velmiran::audio {

Result<std::shared_ptr<OutputBackend>> output_host(const OutputHosts& hosts, AudioHost host);
std::string device_key(AudioHost host, std::string_view native_id);
// Position of `wanted` among `keys`; missing and shared keys are refused.
Result<std::size_t> find_device_key(const std::vector<std::string>& keys, std::string_view wanted);
Result<std::unique_ptr<OutputDeviceHandle>> resolve_output_device(const OutputHosts& hosts,
                                                                  const OutputSelection& selection);
Result<OutputCapabilities> device_capabilities(const OutputDeviceHandle& device);
Result<std::vector<OutputDevice>> list_output_devices(const OutputHosts& hosts, AudioHost host);

}  // namespace velmiran::audio
