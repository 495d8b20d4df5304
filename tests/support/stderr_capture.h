// Test helper: runs a body with file descriptor 2 redirected to a temporary
// file and returns what was written there.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace vellomar {

template <typename Body>
std::string capture_stderr(Body body) {
  std::fflush(stderr);
  char path[] = "/tmp/vellomar-stderr-XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) return "<mkstemp failed>";
  const int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  body();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(file);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  unlink(path);
  return text.str();
}

}  // namespace vellomar
