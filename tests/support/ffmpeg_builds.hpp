#pragma once

// Small stand-ins for the FFmpeg builds a resolution looks at, and a recorder of its
// "ffmpeg-progress" payloads.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ffmpeg/setup.hpp"

namespace testing_support {

// Writes an executable `folder/name` that answers "-version" with "<name> version <version> …"
// and "-hide_banner -filters" with a listing that names zscale or not. `delay` (a sleep(1)
// argument) slows every call.
inline void write_fake_tool(const std::filesystem::path& folder, const std::string& name,
                            const std::string& version, bool zscale,
                            const std::string& delay = "0") {
  std::filesystem::create_directories(folder);
  const auto path = folder / name;
  std::ofstream(path)
      << "#!/bin/sh\nsleep " << delay << "\ncase \"$1\" in\n"
      << "  -version) echo '" << name << " version " << version
      << " Copyright (c) 2000-2024 the FFmpeg developers'; echo 'built with gcc';;\n"
      << "  -hide_banner) echo ' ... anull             A->A       Pass the source "
         "unchanged to the output.'\n"
      << (zscale ? "    echo ' ... zscale            V->V       Apply resizing, "
                   "colorspace and bit depth conversion.'\n"
                 : "")
      << "  ;;\nesac\n";
  ::chmod(path.c_str(), 0755);
}

// A build of both tools in `folder`.
inline void write_fake_build(const std::filesystem::path& folder, const std::string& version,
                             bool zscale, const std::string& delay = "0") {
  write_fake_tool(folder, "ffmpeg", version, zscale, delay);
  write_fake_tool(folder, "ffprobe", version, zscale, delay);
}

// Every progress payload a resolution sent, in order; any thread.
class ProgressLog {
 public:
  velmiran::FfmpegProgressSink sink() {
    return [this](const velmiran::FfmpegProgress& progress) {
      std::lock_guard lock(mutex_);
      payloads_.push_back(velmiran::encode(progress));
    };
  }
  std::vector<shell::Json> payloads() {
    std::lock_guard lock(mutex_);
    return payloads_;
  }
  // The phases, with consecutive "downloading" payloads counted once.
  std::vector<std::string> phases() {
    std::vector<std::string> phases;
    for (const auto& payload : payloads()) {
      const auto phase = payload.at("phase").get<std::string>();
      if (phases.empty() || phases.back() != phase || phase != "downloading") {
        phases.push_back(phase);
      }
    }
    return phases;
  }

 private:
  std::mutex mutex_;
  std::vector<shell::Json> payloads_;
};

}  // namespace testing_support
