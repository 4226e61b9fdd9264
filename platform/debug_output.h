#pragma once
// The debugger output (OutputDebugStringA): one line per call. The program writes
// the lines to standard error; tests capture them and compare them word for word.

#include <mutex>
#include <string>
#include <vector>

#include "platform/service_slot.h"

namespace platform {

class DebugOutput {
 public:
  virtual ~DebugOutput() = default;
  virtual void Write(const std::string& line) = 0;
};

class StderrDebugOutput final : public DebugOutput {
 public:
  void Write(const std::string& line) override;
};

class CapturedDebugOutput final : public DebugOutput {
 public:
  void Write(const std::string& line) override;
  std::vector<std::string> Lines() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

DebugOutput& CurrentDebugOutput();
DebugOutput* InstallDebugOutput(DebugOutput* output);
using ScopedDebugOutput = ScopedInstall<DebugOutput, InstallDebugOutput>;

void OutputDebugStringA(const std::string& line);

}  // namespace platform
