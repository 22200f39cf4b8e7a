#pragma once

#include <filesystem>

namespace velmiran {

// Crash reports into the app data folder; `write_report` off keeps only the log line.
void install_panic_hook(const std::filesystem::path& app_data_dir, bool write_report);

}  // namespace velmiran
