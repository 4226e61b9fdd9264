#pragma once
// The bus of simulated cards, plugged into the platform as its device backend:
// the present cards and their interface paths, the fallback device names,
// opens (also failing ones on demand) and the handles, each of which belongs
// to one card. One mutex guards the bus and every card on it.
//
// With a state file, a card whose serial number the file knows is plugged in
// as the file left it, and every lasting change of a card (flash byte, host
// flag, processor state, a loaded block, a memory map or lookup table the
// kernel keeps) rewrites the file at once. The outputs a running card keeps
// (D/A codes, TTL outputs and directions) change at every step of a track
// bar: their changes are written at most once per OUTPUT_SAVE_INTERVAL_NS on
// the platform clock - with the change or the first request after the
// interval, with the next lasting change, or when the bus goes away, at the
// end of the program. Without a file, state lives only as long as the bus.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/device_backend.h"
#include "simcard/card_state_file.h"
#include "simcard/sim_card.h"

namespace simcard {

struct SimBusOptions {
  std::optional<std::string> stateFile;  // none: state kept in memory only
};

class SimBus final : public platform::DeviceBackend {
 public:
  // Output changes are written at most this often (four times a second).
  static constexpr int64_t OUTPUT_SAVE_INTERVAL_NS = 250'000'000;

  SimBus() = default;
  explicit SimBus(const SimBusOptions& options);
  // Writes the output changes not written yet.
  ~SimBus() override;
  SimBus(const SimBus&) = delete;
  SimBus& operator=(const SimBus&) = delete;

  // Plugs a card in after the ones already there; it lives as long as the bus.
  SimCard& Plug(const SimCardConfig& config = {});
  size_t CardCount() const;
  SimCard& Card(size_t plugIndex);

  // false: as if the device-enumeration service were missing.
  void SetEnumerationAvailable(bool available);
  // Opens of `path` (compared without regard to case) fail with `error`.
  void FailOpen(const std::string& path, uint32_t error, FailureMode mode = FailureMode::Once);
  void ClearOpenFailures();
  size_t OpenHandleCount() const;
  // The state file in use; nullptr without one.
  const CardStateFile* StateFile() const { return stateFile_.get(); }
  // Writes the changes not written yet now; nothing without a file or changes.
  void SaveState();

  bool EnumerationAvailable() override;
  std::optional<std::vector<std::string>> PresentInterfacePaths(const platform::Guid& interfaceClass) override;
  uint32_t Open(const std::string& path, platform::DeviceHandle& handle) override;
  uint32_t IoControl(platform::DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                     uint32_t outSize, uint32_t& bytesReturned) override;
  void Close(platform::DeviceHandle handle) override;

 private:
  uint32_t OpenLocked(const std::string& path, platform::DeviceHandle& handle);
  void CardChanged(SimCard& card, StateChange change);
  // Writes the cards with changes not written yet, when the interval has passed.
  void SaveWhenDue();

  struct OpenFailure {
    uint32_t error;
    FailureMode mode;
  };

  mutable std::recursive_mutex mutex_;  // declared first: the cards hold a reference to it
  std::vector<std::unique_ptr<SimCard>> cards_;
  std::map<uint64_t, SimCard*> handles_;
  std::map<std::string, OpenFailure> openFailures_;  // by lower-case path
  std::unique_ptr<CardStateFile> stateFile_;
  std::set<SimCard*> unsaved_;        // cards with changes the file does not have yet
  std::optional<int64_t> lastSaveNs_;  // platform clock
  bool enumerationAvailable_ = true;
  // Handle values as Windows hands them out: multiples of 4, never small numbers.
  uint64_t nextHandle_ = 0x100;
};

}  // namespace simcard
