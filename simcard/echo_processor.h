#pragma once
// A minimal processor: every word the host writes comes back to the host, so
// that words can be seen going in and out. It keeps the host commands it saw.

#include <cstdint>
#include <vector>

#include "simcard/processor_port.h"

namespace simcard {

class EchoProcessor final : public ProcessorPort {
 public:
  void AttachHost(HostInterface& host) override { host_ = &host; }
  void HostCommand(uint8_t vector) override;
  void WordFromHost(uint32_t word) override;
  uint8_t StatusFlags() const override { return 0; }
  void PowerCycle() override { commands_.clear(); }

  const std::vector<uint8_t>& HostCommands() const { return commands_; }

 private:
  HostInterface* host_ = nullptr;
  std::vector<uint8_t> commands_;
};

}  // namespace simcard
