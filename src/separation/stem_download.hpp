#pragma once

#include <chrono>
#include <string>

#include "commands/event_sink.hpp"
#include "commands/result.hpp"
#include "shell/app.hpp"

// A separated stem fetched from the cloud into "<stemId>.wav" of the project's stems folder,
// through "<stemId>.wav.part".
namespace velmiran {

struct StemDownloadLimits {
  std::chrono::milliseconds response_head{std::chrono::seconds(120)};  // from the send
  std::chrono::milliseconds idle_body{std::chrono::seconds(120)};      // between two chunks
};

// Answers the final path. Emits "separation://download-progress" at most every 120 ms. The token
// goes only to the host of `download_url`: a redirect to another host does not carry it.
Result<std::string> download_separation_stem(
    const shell::App& app, const EventSink& events, const std::string& project_id,
    const std::string& stem_id, const std::string& stem_kind, const std::string& download_url,
    const std::string& bearer_token, const StemDownloadLimits& limits = {});

}  // namespace velmiran
