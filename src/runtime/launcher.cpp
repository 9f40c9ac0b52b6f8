#include "runtime/launcher.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "core/base/log.h"
#include "core/leftovers.h"
#include "core/paths.h"
#include "core/services/db_encryption.h"
#include "core/settings.h"
#include "modules/kefra/cli/extract_command_setup.h"
#include "platform/browser.h"
#include "runtime/app.h"
#include "runtime/existing_instance.h"
#include "runtime/graceful_quit.h"
#include "runtime/heartbeat.h"
#include "runtime/port_utils.h"
#include "web/server.h"

namespace norvane::runtime {

namespace fs = std::filesystem;

std::string resolve_host(const fs::path& data_directory) {
  const fs::path db_file = data_directory / kDatabaseFile;
  std::error_code ec;
  if (!fs::exists(db_file, ec)) return "127.0.0.1";
  try {
    auto conn = db_encryption::connect(db_file, std::nullopt, /*read_only=*/true);
    auto row = conn->query_one("SELECT value FROM app_settings WHERE key='bind_lan' LIMIT 1");
    if (!row) return "127.0.0.1";
    // Read with the settings' one boolean reader, so the guards and the binding always agree.
    return setting_text_is_true(row->opt_text("value").value_or("")) ? "0.0.0.0" : "127.0.0.1";
  } catch (...) {
    return "127.0.0.1";
  }
}

std::vector<std::string> banner_lines(const std::string& app_name, const std::string& version,
                                      const std::string& host, int port,
                                      const fs::path& data_directory,
                                      const std::vector<std::string>& module_ids,
                                      const std::string& login_path) {
  const std::string rule(50, '=');
  const bool lan = host == "0.0.0.0";
  const std::string shown = lan ? "127.0.0.1" : host;
  std::string address = "  http://" + shown + ":" + std::to_string(port);
  if (lan) address += "  (also reachable on this machine's LAN IP)";
  std::string modules;
  for (const auto& id : module_ids)
    modules += (modules.empty() ? "" : ", ") + id;
  if (modules.empty()) modules = "none mounted in this build";
  std::vector<std::string> lines = {rule, "  " + app_name + " v" + version, address};
  if (!login_path.empty()) {
    lines.push_back("  Open (works once): http://" + shown + ":" + std::to_string(port) +
                    login_path);
  }
  lines.push_back("  Data: " + data_directory.string());
  lines.push_back("  Modules: " + modules);
  lines.push_back(rule);
  return lines;
}

bool is_dll_load_error(const std::exception& failure) {
  std::string message = failure.what();
  std::transform(message.begin(), message.end(), message.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (message.find("dll load failed") != std::string::npos ||
      message.find("vcruntime") != std::string::npos ||
      message.find("cannot open shared object file") != std::string::npos ||
      message.find("libffi") != std::string::npos) {
    return true;
  }
  try {
    std::rethrow_if_nested(failure);
  } catch (const std::exception& cause) {
    return is_dll_load_error(cause);
  } catch (...) {
  }
  return false;
}

namespace {

fs::path executable_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

// templates/ and static/ live beside a packaged binary, or in the source tree of a build.
fs::path find_bundle_dir() {
  std::error_code ec;
  for (fs::path dir = executable_dir(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::is_directory(dir / "templates", ec) && fs::is_directory(dir / "static", ec)) {
      return dir;
    }
    if (dir == dir.root_path()) break;
  }
  return NORVANE_SOURCE_DIR;
}

void print_fatal(const std::exception& failure, bool packaged) {
  if (is_dll_load_error(failure)) {
    const std::string rule(60, '=');
    std::cout << "\n"
              << rule << "\n"
              << "  NORVANE cannot start — a required system component is\n"
              << "  missing, or the application folder is incomplete.\n"
              << "   1. Run from the complete folder; keep every file together.\n"
              << "   2. Install the Microsoft Visual C++ Redistributable (x64):\n"
              << "      https://aka.ms/vs/17/release/vc_redist.x64.exe\n"
              << rule << std::endl;
  } else {
    std::cerr << "NORVANE could not start: " << failure.what() << std::endl;
  }
  if (packaged) {
    std::cout << "\nPress Enter to close..." << std::flush;
    std::string line;
    std::getline(std::cin, line);
  }
}

bool browser_wanted() {
  const char* no_browser = std::getenv("NORVANE_NO_BROWSER");
  return !(no_browser && std::string(no_browser) == "1");
}

// A second launch on the same data: asked on a terminal, else the running one is opened.
ExistingInstanceHooks existing_instance_hooks(const fs::path& data_directory) {
  ExistingInstanceHooks hooks;
  // The running program opens only for its own user: this launch proves it is that user with
  // the token the running one wrote, which only that user can read.
  hooks.login_address = [data_directory](const RunningInstance& running) {
    const auto token = read_access_token(data_directory);
    return token ? request_login_address(*token, running.port) : std::nullopt;
  };
  hooks.stop = [data_directory](int port) {
    const auto token = read_access_token(data_directory);
    return token ? stop_with_token(*token, port) : stop_running(port);
  };
  if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) {
    hooks.ask = [](const RunningInstance& running) {
      return ask_on_terminal(running, std::cin, std::cout);
    };
  }
  hooks.open_browser = [](const std::string& url) {
    std::cout << "NORVANE is already running: " << url << std::endl;
    if (browser_wanted()) platform::open_with_default_app(url);
  };
  return hooks;
}

int serve() {
  const auto started = fs::file_time_type::clock::now();
  // Signals are taken by one thread so Ctrl-C stops the server cleanly; every thread started
  // from here on inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  ::setenv("NORVANE_BUNDLE_DIR", find_bundle_dir().c_str(), 1);
  ::setenv("NORVANE_FROZEN", "0", 1);

  const fs::path data_directory = data_dir();
  fs::create_directories(data_directory / "uploads");

  Config config;
  if (is_development_run()) load_dotenv(".env");
  config = Config::from_environment();

  // Held until the process ends: no second process writes this data meanwhile.
  InstanceLock instance(data_directory);
  if (!settle_existing_instance(instance, existing_instance_hooks(data_directory))) return 0;
  sweep_leftovers(data_directory, started);

  const std::string host = resolve_host(data_directory);
  auto app = create_app(config);

  // Another program may take the port between the probe and the bind: probe again after it.
  web::Server server(app->web);
  int port = find_available_port(host, 5000, 50);
  while (server.bind(host, port) < 0) {
    if (port + 1 >= 5050) {
      throw std::runtime_error("could not listen on " + host + ":" + std::to_string(port));
    }
    port = find_available_port(host, port + 1, 5050 - port - 1);
  }
  instance.write_lock(port);
  Application* raw = app.get();
  raw->clear_lock = [&instance] { instance.clear_lock(); };

  std::vector<std::string> ids;
  for (const auto& spec : app->mounted_modules)
    ids.push_back(spec.id);
  for (const auto& line : banner_lines(config.app_name, config.app_version, host, port,
                                       data_directory, ids, app->access->mint_login_path())) {
    std::cout << line << "\n";
  }
  std::cout << std::flush;

  if (browser_wanted()) {
    // Its own one-time address: the one on the banner stays good for the user to open.
    std::thread([host, port, login = app->access->mint_login_path()] {
      const std::string connect = (host == "0.0.0.0" || host == "::") ? "127.0.0.1" : host;
      if (wait_for_server(connect, port, 15.0)) {
        platform::open_with_default_app("http://" + connect + ":" + std::to_string(port) + login);
      }
    }).detach();
  }

  // Quit, heartbeat loss and Ctrl-C all stop the server the same way: running requests finish,
  // then the start-up jobs, then the lock is released and the process ends.
  GracefulQuit quit(server, [raw] {
    try {
      raw->clear_lock();
    } catch (...) {
    }
    raw->exit_process(0);
  });
  raw->request_quit = [&quit] { quit.request(); };
  start_heartbeat_monitor(*raw->heartbeat, [raw] { raw->request_quit(); });

  std::atomic<bool> interrupted{false};
  std::thread signal_waiter([&] {
    int received = 0;
    sigwait(&signals, &received);
    interrupted = true;
    quit.request();
  });
  signal_waiter.detach();

  server.listen();
  if (interrupted) std::cout << "\n  NORVANE stopped." << std::endl;
  // Requests are done; an import or download running as a job gets most of the grace period to
  // end by itself, then it is cancelled, which leaves nothing half-written.
  const auto job_wait =
      std::chrono::milliseconds(static_cast<int>(kQuitGraceSeconds * 1000 * 2 / 3));
  if (!raw->core.jobs->finish_within(job_wait)) {
    logger("runtime")->warn("quit: cancelling the tasks still running");
  }
  raw->core.jobs->shutdown();
  app->join_startup_jobs();
  quit.finished();
  raw->clear_lock();
  return 0;
}

}  // namespace

int launcher_main(int argc, char** argv) {
  CLI::App cli{"NORVANE: bookkeeping for Spanish self-employed professionals and small firms"};
  cli.require_subcommand(0, 1);

  // Runs beside the server, never as it: no port, no browser, no instance lock.
  std::vector<std::string> extract_files;
  bool extract_with_text = false;
  CLI::App* extract =
      cli.add_subcommand("extract", "Print what invoice extraction reads from each file, as JSON");
  extract->add_option("FILE", extract_files, "Invoice PDFs, photos or e-invoices (.xml, .xsig)")
      ->required();
  extract->add_flag("--text", extract_with_text, "Include the document text (raw_text)");

  CLI11_PARSE(cli, argc, argv);
  if (*extract) return kefra::extract_main(extract_files, extract_with_text);
  try {
    return serve();
  } catch (const std::exception& failure) {
    print_fatal(failure, std::getenv("NORVANE_FROZEN") == std::string("1"));
    return 1;
  }
}

}  // namespace norvane::runtime
