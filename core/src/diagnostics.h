// Diagnostic lines on standard error. Every line is one write, so lines from
// different threads never interleave. The "[state]" lines of the trading
// state appear only while diagnostics are on: VELLOMAR_DEBUG set to any valid
// UTF-8 value (empty counts), read once on first use and fixed afterwards.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vellomar {

bool diagnostics_enabled();

// The switch's rule for one value of the variable (nullptr: not set).
bool diagnostics_switch_from(const char* value);

// Writes "[<local time>] message" and a line break to standard error.
void log_line(std::string_view message);

// Writes message and a line break to standard error, without a timestamp.
void log_plain(std::string_view message);

// Local time as "2024-03-05 14:07:09.042".
std::string format_local_time(std::chrono::system_clock::time_point when);

}  // namespace vellomar
