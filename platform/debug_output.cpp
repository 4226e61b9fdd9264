/*
 * Passes each debug line to the sink held in the slot: standard error by default, or an installed
 * one such as the capturing sink, which keeps lines in call order under a mutex.
 */
#include "platform/debug_output.h"

#include <cstdio>

namespace platform {

namespace {
ServiceSlot<DebugOutput>& Slot() {
  static StderrDebugOutput real;
  static ServiceSlot<DebugOutput> slot(real);
  return slot;
}
}  // namespace

void StderrDebugOutput::Write(const std::string& line) {
  // The line is an argument, not the format, so percent signs in it print literally.
  std::fprintf(stderr, "%s\n", line.c_str());
}

void CapturedDebugOutput::Write(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(line);
}

std::vector<std::string> CapturedDebugOutput::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void CapturedDebugOutput::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

DebugOutput& CurrentDebugOutput() { return Slot().Get(); }

DebugOutput* InstallDebugOutput(DebugOutput* output) { return Slot().Set(output); }

void OutputDebugStringA(const std::string& line) { CurrentDebugOutput().Write(line); }

}  // namespace platform
