// Puts a broker login into the real credential store, as the configuration
// screen would, so end-to-end tests of the real program can connect. Reads
// the user name and the password as two lines of standard input (never from
// the command line, where other users could see them).
// Usage: seed-credentials < FILE
#include <cstdio>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "credentials.h"

int main() {
  std::string username;
  std::string password;
  if (!std::getline(std::cin, username) || !std::getline(std::cin, password)) {
    std::fputs("usage: seed-credentials < FILE (user name and password on two lines)\n", stderr);
    return 2;
  }
  if (auto saved = vellomar::save_credentials(username, password); !saved) {
    fmt::print(stderr, "seed-credentials: {}\n", saved.error().display());
    return 1;
  }
  return 0;
}
