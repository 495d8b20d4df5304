// The shared body of the stand-alone fake servers (fake-tws, fake-dxtrade):
// SIGTERM and SIGINT are blocked before any thread starts, so that only the
// wait below receives them; `start` builds the server, whose port is then
// written to `port_file` (whole, under another name first, so a reader never
// sees half a port); the server runs until one of the two signals arrives.
// Exit code 0 after a signal, 1 when the server cannot start.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace vellomar::testing {

// `start` returns a pointer-like owner of a server with port().
template <typename Start>
int serve_until_signalled(const char* program, const std::string& port_file, Start start) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  try {
    auto server = start();
    const std::string partial = port_file + ".partial";
    std::ofstream(partial) << server->port() << '\n';
    std::filesystem::rename(partial, port_file);
    int signal = 0;
    sigwait(&stop_signals, &signal);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", program, error.what());
    return 1;
  }
  return 0;
}

}  // namespace vellomar::testing
