/*
 * Returns host words through the attached interface and logs command vectors.
 */
#include "simcard/echo_processor.h"

#include "simcard/host_interface.h"

namespace simcard {

namespace {
constexpr size_t COMMAND_LOG_LIMIT = 4096;
}

void EchoProcessor::HostCommand(uint8_t vector) {
  // At the limit the oldest vector makes room for the new one.
  if (commands_.size() >= COMMAND_LOG_LIMIT) commands_.erase(commands_.begin());
  commands_.push_back(vector);
}

void EchoProcessor::WordFromHost(uint32_t word) {
  if (host_ != nullptr) host_->PushWordToHost(word);
}

}  // namespace simcard
