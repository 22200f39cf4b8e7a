/*
 * Serves three page commands that share one path: updater_for builds an updater for a channel's
 * feed, check_for_release asks that feed, and install_found_update carries a release through to
 * the restart. They differ in the default channel, in how releases are compared and in whether
 * diagnostics are printed. A failing step ends the command with its error, and a null answer means
 * that no release was found.
 */
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "commands/table.hpp"
#include "commands/test_hooks.hpp"
#include "platform/download_origin.hpp"
#include "shell/app.hpp"
#include "shell/plugins/process.hpp"
#include "updater/install.hpp"
#include "updater/signature.hpp"
#include "updater/updater.hpp"

// Updater: the feed check, and the download, signature check, install and restart of a release.
// Each call stands alone: its own updater, its own request, nothing kept.

namespace velmiran {
namespace {

// The program's own version, compiled in: it chooses the default channel.
constexpr std::string_view build_version = VELMIRAN_BUILD_VERSION;

// One diagnostic line on standard output, which the log captures.
void diagnostic(bool on, const std::string& message) {
  if (!on) return;
  std::fputs(("[updater] " + message + "\n").c_str(), stdout);
  // Standard output is block-buffered when redirected to a pipe or file; flushing gets the line
  // out before a restart replaces the process.
  std::fflush(stdout);
}

std::string text_of(const CommandError& error) {
  return error.value.is_string() ? error.value.get<std::string>() : error.value.dump();
}

// The updater as the application context configures it; the endpoints are set by each command.
UpdaterBuilder updater_builder(const shell::App& app) {
  // Without an "updater" section the empty object stands in, so the lookups below fall back to no
  // endpoints and an empty key instead of failing.
  const auto& config = app.context().plugins.value("updater", shell::Json::object());
  UpdaterBuilder builder;
  builder.endpoints = config.value("endpoints", std::vector<std::string>{});
  builder.pubkey = config.value("pubkey", std::string());
  std::string ignored;
  // The running version comes from the application context, whereas the default channel and the
  // user agent use build_version. An unparsable one becomes a default SemVer and the parser's
  // message is dropped.
  builder.running = parse_semver(app.context().version, ignored).value_or(SemVer{});
  std::error_code error;
  // The link names the running binary; on failure the path is left empty. The bundle type is
  // derived from it, so this must come first.
  builder.executable = std::filesystem::read_symlink("/proc/self/exe", error);
  builder.bundle_type = install_tree_of(builder.executable).bundle_type;
  builder.http.user_agent = "velmiran-updater/" + std::string(build_version);
  if (const auto* hooks = test_hooks()) {
    if (hooks->updater_pubkey) builder.pubkey = *hooks->updater_pubkey;
  }
  return builder;
}

// The updater for one channel's feed.
Result<Updater> updater_for(const shell::App& app, std::string_view channel,
                            ReleaseComparator comparator, bool diagnostics) {
  auto url = feed_url_for_channel(channel, download_origin());
  if (!url.ok()) return url.error();
  diagnostic(diagnostics, "Endpoint résolu : " + url.value());
  diagnostic(diagnostics, "Construction de l'updater...");
  auto builder = updater_builder(app);
  if (comparator) builder.comparator = std::move(comparator);
  if (auto set = set_endpoints(builder, {url.value()}); !set.ok()) {
    diagnostic(diagnostics, "Erreur de configuration de l'endpoint : " + text_of(set.error()));
    return set.error();
  }
  auto updater = build_updater(std::move(builder));
  if (!updater.ok()) diagnostic(diagnostics, "Erreur build() : " + text_of(updater.error()));
  return updater;
}

// Leaves "data" out when it is null, so the last event is just {"event":"Finished"}. An unknown
// length is different: "Started" still carries data, with contentLength null.
shell::Json download_event(std::string_view event, shell::Json data) {
  shell::Json payload{{"event", event}};
  if (!data.is_null()) payload["data"] = std::move(data);
  return payload;
}

// Announces, downloads, verifies, installs and restarts. Answers only on failure: once the
// install is in place the program restarts and this call never answers.
Outcome install_found_update(shell::App& app, const Updater& updater, const FoundRelease& release,
                             bool diagnostics) {
  app.emit("update-available", shell::Json{{"version", release.version}});
  diagnostic(diagnostics, "Début du téléchargement...");
  // Makes "Started" go out once, just ahead of the first "Progress"; a download that yields no
  // chunk sends none.
  bool started = false;
  auto package = download_release(
      updater, release,
      {[&](std::size_t chunk, std::optional<std::uint64_t> total) {
         if (!started) {
           started = true;
           app.emit("update-download-progress",
                    download_event("Started", {{"contentLength",
                                                total ? shell::Json(*total) : shell::Json()}}));
         }
         app.emit("update-download-progress", download_event("Progress", {{"chunkLength", chunk}}));
       },
       [&] {
         diagnostic(diagnostics, "Téléchargement terminé");
         app.emit("update-download-progress", download_event("Finished", nullptr));
       }});
  if (!package.ok()) {
    diagnostic(diagnostics, "Erreur download() : " + text_of(package.error()));
    return package.error();
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  diagnostic(diagnostics, "Installation en cours...");
  const auto tree = install_tree_of(updater.settings.executable);
  // Nothing is installed unless verification succeeds: its failure is passed on as the install
  // result. The release version goes into the check along with the bytes, the signature and the
  // key.
  auto verified = verify_update_signature(package.value(), release.package.signature,
                                          updater.settings.pubkey, release.version);
  auto installed = verified.ok() ? install_package(package.value(), tree) : verified;
  if (!installed.ok()) {
    diagnostic(diagnostics, "Erreur install() : " + text_of(installed.error()));
    return installed.error();
  }
  diagnostic(diagnostics, "Redémarrage...");
  // After the request this thread waits on a future whose promise is a temporary, alive as long as
  // the wait and never fulfilled, so the wait lasts until the process is replaced. Returning
  // instead would answer the page with null, which elsewhere means that no release was found.
  shell::request_restart_into(app, (tree.root / "bin" / "velmiran").string());
  // The main loop ends, children are ended and the installed program replaces this process.
  std::promise<void>().get_future().wait();
  return shell::Json();
}

// Reports only: the version found or null, with no events and no install. A missing channel means
// stable here, even in a beta build.
Outcome check_for_update_only(shell::App& app, std::optional<std::string> channel) {
  auto updater = updater_for(app, channel.value_or("stable"), nullptr, false);
  if (!updater.ok()) return updater.error();
  auto found = check_for_release(updater.value());
  if (!found.ok()) return found.error();
  return found.value() ? shell::Json(found.value()->version) : shell::Json();
}

Outcome check_and_install_update(shell::App& app, std::optional<std::string> channel) {
  if (!channel) {
    diagnostic(true, "Version du binaire : " + std::string(build_version));
    // A build such as "1.4.0-beta.2" follows the beta feed, "1.4.0" the stable one.
    channel = build_version.find("-beta") != std::string_view::npos ? "beta" : "stable";
  }
  auto updater = updater_for(app, *channel, nullptr, true);
  if (!updater.ok()) return updater.error();
  diagnostic(true, "Vérification des mises à jour...");
  auto found = check_for_release(updater.value());
  if (!found.ok()) {
    diagnostic(true, "Erreur check() : " + text_of(found.error()));
    return found.error();
  }
  if (!found.value()) {
    diagnostic(true, "Aucune mise à jour disponible");
    return shell::Json();
  }
  diagnostic(true, "Mise à jour disponible : v" + std::string(build_version) + " -> v" +
                       found.value()->version);
  return install_found_update(app, updater.value(), *found.value(), true);
}

// Any release the channel's feed offers, older or the same included.
Outcome force_install_channel(shell::App& app, std::string channel) {
  // The comparator accepts whatever version the feed holds, which permits a downgrade or a channel
  // switch; the signature check still applies.
  auto updater = updater_for(
      app, channel, [](const SemVer&, const FeedDocument&) { return true; }, false);
  if (!updater.ok()) return updater.error();
  auto found = check_for_release(updater.value());
  if (!found.ok()) return found.error();
  if (!found.value()) return shell::Json();
  return install_found_update(app, updater.value(), *found.value(), false);
}

}  // namespace

CommandTable updater_commands() {
  // The handlers block on the network and, after an install, for good. On the main thread that
  // would keep the main loop from ending, which the restart depends on.
  static const Command commands[] = {
      command("check_and_install_update", Runs::task_then_pool, check_and_install_update, the_app(),
              optional_arg<std::string>("channel")),
      command("check_for_update_only", Runs::task_then_pool, check_for_update_only, the_app(),
              optional_arg<std::string>("channel")),
      command("force_install_channel", Runs::task_then_pool, force_install_channel, the_app(),
              arg<std::string>("channel")),
  };
  return {"updater", commands};
}

}  // namespace velmiran
