/*
 * Gives tests a freshly reset library and a scripted USB card whose driver replies come from a
 * ScriptedCardConfig. OpenScriptedCard stores the config, adds the interface path and opens the
 * adapter in the library's table, while Answer serves the requests this causes. Controller queries
 * can arrive as one exchange or as a bulk write followed by a bulk read; for the second way the
 * reply waits in `pendingReply_` between the two calls.
 */
#include "support/platform_fixture.h"

#include <memory>

#include "cardlib/adapter_usb.h"
#include "cardlib/fx2_protocol.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/library_state.h"
#include "platform/win_errors.h"

namespace testsupport {

using platform::DeviceReply;
using platform::DeviceRequest;
using platform::LittleEndianWordAt;
using platform::LittleEndianWords;

// Resetting here and in the destructor keeps a test from seeing tables left by an earlier one and
// from leaving its own behind.
PlatformTest::PlatformTest() { cardlib::ResetProcessState(); }

PlatformTest::~PlatformTest() { cardlib::ResetProcessState(); }

std::string UsbCardPath(int serial) {
  // The serial makes each card's path its own: card 2 gets 1002.
  return "\\\\?\\usb#vid_1057&pid_1801#" + std::to_string(1000 + serial) +
         "#{36fc9e60-c465-11cf-8056-444553540000}";
}

ScriptedCardTest::ScriptedCardTest() {
  backend_.SetResponder([this](const DeviceRequest& request) { return Answer(request); });
}

uint32_t ScriptedCardTest::OpenScriptedCard(int32_t card, const ScriptedCardConfig& config) {
  // Must be set before the open, whose version and speed queries are already answered from it.
  config_ = config;
  backend_.AddInterface(UsbCardPath(card));
  // The open is answered as `config` says, also after a test answered with its own.
  backend_.SetResponder([this](const DeviceRequest& request) { return Answer(request); });
  auto& slot = cardlib::Library().AdapterTable[static_cast<size_t>(card)];
  // An adapter already in the slot is kept and opened again, so pointers to it stay valid.
  if (!slot) slot = std::make_unique<cardlib::TUSBAdapter>();
  const uint32_t result = slot->Open(card, cardlib::DEVICE_KIND_USB);
  // Drops what the open itself sent and logged, so that a test finds only the traffic it causes
  // afterwards.
  backend_.ClearRequests();
  debug_.Clear();
  return result;
}

std::vector<uint8_t> ScriptedCardTest::Payload(const DeviceRequest& request) {
  // A bulk write carries its data in the out buffer, so the copy taken on entry is used; other
  // requests carry it in the in buffer.
  return request.code == cardlib::IOCTL_RQ4_BULK_WRITE ? request.outOnEntry : request.in;
}

std::vector<std::vector<uint8_t>> ScriptedCardTest::Pipe0Packets() const {
  std::vector<std::vector<uint8_t>> packets;
  for (const DeviceRequest& r : backend_.RequestsWithCode(cardlib::IOCTL_RQ4_BULK_WRITE)) {
    // The first word of a bulk write's in buffer is the pipe number.
    if (LittleEndianWordAt(r.in, 0) == 0) packets.push_back(r.outOnEntry);
  }
  return packets;
}

std::optional<DeviceReply> ScriptedCardTest::Answer(const DeviceRequest& request) {
  // Failing version queries use 87, which keeps the device open.
  const DeviceReply keepOpenFailure{platform::ERROR_INVALID_PARAMETER, {}, std::nullopt};
  // Gives nothing both for a command it does not know and for a query set to fail; the callers
  // below have to tell these apart.
  auto controllerReply = [&](const std::vector<uint8_t>& command) -> std::optional<std::vector<uint8_t>> {
    if (command.size() != 1) return std::nullopt;
    if (command[0] == cardlib::FX2_CMD_GET_SPEED && !config_.speedFails) {
      return std::vector<uint8_t>{config_.speedByte};
    }
    if (command[0] == cardlib::FX2_CMD_GET_VERSION && !config_.firmwareFails) {
      return std::vector<uint8_t>(config_.firmware, config_.firmware + 3);
    }
    return std::nullopt;
  };

  switch (request.code) {
    case cardlib::IOCTL_RQ4_GET_PARAMETER: {
      const uint32_t selector = LittleEndianWordAt(request.in, 0);
      if (selector == cardlib::PARAM_DEVICE_NUMBER) {
        // A negative number in the config makes the query fail instead of giving a number.
        if (config_.deviceNumber < 0) return DeviceReply{platform::ERROR_INVALID_FUNCTION, {}, std::nullopt};
        return DeviceReply{0, LittleEndianWords({static_cast<uint32_t>(config_.deviceNumber)}), std::nullopt};
      }
      return DeviceReply{0, LittleEndianWords({0}), std::nullopt};
    }
    case cardlib::IOCTL_RQ4_GET_DRIVER_VERSION:
      if (config_.driverVersionFails) return keepOpenFailure;
      // Three 16-bit numbers, low byte first: a major version of 0x0102 is sent as 02 01.
      return DeviceReply{0,
                         {static_cast<uint8_t>(config_.driverMajor), static_cast<uint8_t>(config_.driverMajor >> 8),
                          static_cast<uint8_t>(config_.driverMinor), static_cast<uint8_t>(config_.driverMinor >> 8),
                          static_cast<uint8_t>(config_.driverBuild), static_cast<uint8_t>(config_.driverBuild >> 8)},
                         std::nullopt};
    case cardlib::IOCTL_RQ4_GET_INTERFACE_VERSION:
      if (config_.interfaceVersionFails) return keepOpenFailure;
      return DeviceReply{0, LittleEndianWords({config_.interfaceVersion}), std::nullopt};
    case cardlib::IOCTL_RQ4_EXCHANGE: {
      if (auto reply = controllerReply(request.in)) return DeviceReply{0, *reply, std::nullopt};
      // A speed or version query gets this far only when the config makes it fail, since the line
      // above has answered the others.
      if (request.in.size() == 1 &&
          (request.in[0] == cardlib::FX2_CMD_GET_SPEED || request.in[0] == cardlib::FX2_CMD_GET_VERSION)) {
        return keepOpenFailure;
      }
      return std::nullopt;
    }
    case cardlib::IOCTL_RQ4_BULK_WRITE:
      if (LittleEndianWordAt(request.in, 0) == 0) {
        // A query set to fail leaves nothing pending, so the bulk read after it gets no scripted
        // reply.
        if (auto reply = controllerReply(request.outOnEntry)) pendingReply_ = *reply;
      }
      return std::nullopt;
    case cardlib::IOCTL_RQ4_BULK_READ:
      if (!pendingReply_.empty()) {
        DeviceReply reply{0, pendingReply_, std::nullopt};
        // Each reply is handed out once; left in place, it would also answer later bulk reads that
        // belong to other transfers.
        pendingReply_.clear();
        return reply;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace testsupport
