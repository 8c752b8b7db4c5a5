// quorvel-line: the line's web dashboard over the results store, read-only.
//   quorvel-line [--results URL] [--listen HOST:PORT] [--config FILE]
// The store as the tool names it: --results, QUORVEL_RESULTS, the station's
// quorvel.toml, else the station's own SQLite file. Its first line on
// standard output says where it serves and from which store (without
// credentials); SIGINT and SIGTERM end it after its answers in progress.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>

#include "line_dashboard/server.h"
#include "results/store_url.h"
#include "station/station_config.h"

namespace {

constexpr int kUsage = 2;
constexpr int kCannotServe = 3;

struct Listen {
  std::string host;
  int port = 0;
};

// HOST:PORT, [V6]:PORT; the port 0 to 65535.
std::optional<Listen> ParseListen(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  Listen listen;
  listen.host = text.substr(0, colon);
  if (listen.host.front() == '[' && listen.host.back() == ']') listen.host = listen.host.substr(1, listen.host.size() - 2);
  const std::string port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  listen.port = std::atoi(port.c_str());
  if (listen.port > 65535 || listen.host.empty()) return std::nullopt;
  return listen;
}

// The store the tool would ask: --results, QUORVEL_RESULTS, the station's
// file's `results`, the default file.
std::optional<results::StoreUrl> ChooseStore(const std::string& given, const std::string& configPath, bool configGiven,
                                             std::string& why) {
  std::string text = given;
  if (text.empty()) {
    if (const char* environment = std::getenv("QUORVEL_RESULTS"); environment && *environment) text = environment;
  }
  if (text.empty()) {
    const station::StationFile file = station::ReadStationFile(configPath, configGiven, station::EnvironmentKeys());
    if (!file.error.empty()) {
      why = file.error;
      return std::nullopt;
    }
    for (const auto& [key, values] : file.values) {
      if (key == "results" && !values.empty()) text = values.front();
    }
  }
  if (text.empty()) return results::DefaultStore();
  auto url = results::ParseStoreUrl(text, why);
  if (url && url->kind == results::StoreUrl::Kind::None) {
    why = "the store is none: there is nothing to show";
    return std::nullopt;
  }
  return url;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("The line's dashboard: yields, failures and every unit's record from the results store, in a web "
               "page, live. Read-only.",
               "quorvel-line");
  std::string resultsText, listenText = "127.0.0.1:8080", configPath = station::DefaultConfigPath();
  app.add_option("--results", resultsText,
                 "the store: sqlite:PATH or postgresql://... (default: QUORVEL_RESULTS, the station's "
                 "quorvel.toml, else $XDG_DATA_HOME/quorvel/results.db)");
  app.add_option("--listen", listenText, "HOST:PORT to serve on (default 127.0.0.1:8080; port 0: any free port)");
  auto* configOption = app.add_option("--config", configPath, "the station's configuration file (its `results`)");
  app.set_version_flag("--version", QUORVEL_VERSION);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kUsage;
  }
  const auto listen = ParseListen(listenText);
  if (!listen) {
    std::cerr << "quorvel-line: --listen '" << listenText << "' is not HOST:PORT (port 0-65535)\n";
    return kUsage;
  }
  std::string why;
  const auto store = ChooseStore(resultsText, configPath, configOption->count() > 0, why);
  if (!store) {
    std::cerr << "quorvel-line: " << results::MaskedStoreText(why) << "\n";
    return kUsage;
  }

  // Many answering threads would each get a heap arena of their own, which
  // keeps what a large answer (a step's every measurement) took long after:
  // two arenas hold the server's memory to a third (bench/line_bench.cpp).
  mallopt(M_ARENA_MAX, 2);

  // The ending signals go to one thread of their own, blocked everywhere
  // else (the answering threads inherit the mask).
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  signal(SIGPIPE, SIG_IGN);

  line::LineServer server(*store);
  if (!server.Bind(listen->host, listen->port, why)) {
    std::cerr << "quorvel-line: " << why << "\n";
    return kCannotServe;
  }
  const bool v6 = listen->host.find(':') != std::string::npos;
  std::cout << "serving http://" << (v6 ? "[" + listen->host + "]" : listen->host) << ":" << server.port() << "/ from "
            << results::Shown(*store) << std::endl;
  std::thread signals([&server, ending] {
    int signal = 0;
    sigwait(&ending, &signal);
    server.Stop();
  });
  server.Serve();
  pthread_kill(signals.native_handle(), SIGTERM);  // when it ended for another reason
  signals.join();
  return 0;
}
