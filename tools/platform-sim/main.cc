// platform-sim: the platform stand-in as a program, for end-to-end tests and
// local runs. Serves the gateway and the simulated phones until SIGINT or
// SIGTERM. See README.md.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "tools/platform-sim/certs.h"
#include "tools/platform-sim/sim.h"

namespace {

constexpr char kUsage[] =
    "usage: platform-sim --certs DIR [--fixture FILE] [--gateway-unix PATH] [--gateway-tcp HOST:PORT]\n"
    "                    [--ready-file PATH]\n"
    "  --certs DIR             certificate set made by make-certs.sh\n"
    "  --fixture FILE          users, devices and phones (JSON, see README.md); default: one user\n"
    "                          \"demo\" with one phone of 25 generated contacts\n"
    "  --gateway-unix PATH     serve the gateway over TLS on this unix socket\n"
    "  --gateway-tcp HOST:PORT serve the gateway in plaintext on this loopback address (port 0: any)\n"
    "  --ready-file PATH       written (JSON) once everything listens\n"
    "At least one of --gateway-unix and --gateway-tcp is required.\n";

// The fixed seed gives the same 25 contacts on every run. Fields not set here keep their defaults,
// so the device is mobile and online.
platform_sim::Fixture DefaultFixture() {
  platform_sim::PhoneConfig phone;
  phone.contacts = platform_sim::GenerateContacts(25, 1);
  platform_sim::DeviceConfig dev;
  dev.unique_deivce_id = "demo-phone";
  dev.name = "Demo phone";
  dev.model = "Simulated";
  dev.phone = phone;
  platform_sim::Fixture f;
  f.users.push_back({"demo", {dev}});
  return f;
}

// Status 2 marks a bad command line; failures to load, start or write the ready file return 1.
int Usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "platform-sim: " << problem << "\n";
  std::cerr << kUsage;
  return 2;
}

}  // namespace

// Settles all options and the fixture before anything listens, then blocks the signals, starts the
// servers, announces them and sleeps until a signal comes.
int main(int argc, char** argv) {
  platform_sim::SimOptions options;
  std::string fixture_path;
  std::string ready_file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Tested before a value is looked for, so help works as the last argument.
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    std::string value;
    // Accepts "--name=value" as well as "--name value". The split is at the first '=', so
    // "--certs=a=b" gives the value "a=b".
    if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return Usage("missing value for " + arg);
    }
    if (arg == "--certs") {
      options.certs_dir = value;
    } else if (arg == "--fixture") {
      fixture_path = value;
    } else if (arg == "--gateway-unix") {
      options.gateway_unix = value;
    } else if (arg == "--gateway-tcp") {
      options.gateway_tcp = value;
    } else if (arg == "--ready-file") {
      ready_file = value;
    } else {
      return Usage("unknown option " + arg);
    }
  }
  if (options.certs_dir.empty()) return Usage("--certs is required");
  if (options.gateway_unix.empty() && options.gateway_tcp.empty()) {
    return Usage("give --gateway-unix, --gateway-tcp or both");
  }
  if (fixture_path.empty()) {
    options.fixture = DefaultFixture();
  } else {
    platform_sim::FixtureResult loaded = platform_sim::LoadFixture(fixture_path);
    if (!loaded.error.empty()) {
      std::cerr << "platform-sim: " << loaded.error << "\n";
      return 1;
    }
    options.fixture = std::move(loaded.fixture);
  }

  // Signals are taken by sigwait below; block them before any server thread
  // starts so every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::string error;
  auto sim = platform_sim::PlatformSim::Start(std::move(options), &error);
  if (!sim) {
    std::cerr << "platform-sim: " << error << "\n";
    return 1;
  }
  const std::string ready = sim->ReadyJson();
  // Flushed because the program now goes quiet: a script reading through a pipe would otherwise
  // wait for text still in the buffer.
  std::cout << ready << std::flush;
  if (!ready_file.empty()) {
    // Written whole under another name first, so a reader never sees half.
    const std::string tmp = ready_file + ".tmp";
    std::error_code ec;
    // The rename runs only if the write succeeded. It returns nothing, so the comma expression
    // passes on ec, which is true when the rename failed. The temporary name is in the same
    // directory, which lets the rename replace the target in one step.
    if (!platform_sim::WriteFile(tmp, ready) || (std::filesystem::rename(tmp, ready_file, ec), ec)) {
      std::cerr << "platform-sim: cannot write " << ready_file << "\n";
      return 1;
    }
  }

  int sig = 0;
  // A signal that arrived after the mask was set stays pending and is taken here at once, so a
  // stop request during start-up is not lost.
  sigwait(&signals, &sig);
  sim->Stop();
  return 0;
}
