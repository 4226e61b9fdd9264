#pragma once
// One simulated card: its identity on the bus, the layers it is built of
// (driver, USB controller, host interface, processor, FPGA, flash, the front
// end with the analogue and digital world, and the acquisition) and the faults
// a test can inject into it. A card lives on a SimBus, which creates it and
// guards it with the bus mutex.
//
// Every USB round trip a request makes costs the bus's latency (125 us at high
// speed, 1 ms at full speed), charged on the platform clock after the request.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "simcard/acquisition.h"
#include "simcard/analog_world.h"
#include "simcard/card_front_end.h"
#include "simcard/card_hardware.h"
#include "simcard/card_info_writer.h"
#include "simcard/card_state_file.h"
#include "simcard/driver_fifo.h"
#include "simcard/failure_mode.h"
#include "simcard/flash.h"
#include "simcard/fpga.h"
#include "simcard/host_interface.h"
#include "simcard/latency_account.h"
#include "simcard/other_program.h"
#include "simcard/processor.h"
#include "simcard/processor_port.h"
#include "simcard/request_faults.h"
#include "simcard/sim_driver.h"
#include "simcard/usb_controller.h"

namespace simcard {

enum class UsbIdentity {
  Card,          // vid_1057&pid_1801
  SecondFamily,  // vid_1057&pid_1802
  Unprogrammed,  // vid_04b4&pid_8613: the controller without its firmware
};

// What kind of change a card made to what outlives the program run: its
// flash, host flag, processor state or loaded memory and kernel settings
// (lasting), or only the outputs it keeps (D/A codes, TTL outputs and
// directions), which change with every step of a track bar.
enum class StateChange { Lasting, Outputs };

struct SimCardConfig {
  std::string serial;  // empty: made from the plugging index
  UsbIdentity identity = UsbIdentity::Card;
  uint16_t driverMajor = 6;
  uint16_t driverMinor = 2;
  uint16_t driverBuild = 19;  // 0x060213
  uint32_t interfaceVersion = 0x40004;
  bool answersDeviceNumber = true;
  std::optional<uint32_t> deviceNumber;  // default: the plugging index
  bool featureProbeSupported = true;
  bool highSpeed = true;
  std::array<uint8_t, 3> firmware{5, 6, 7};
  bool interfacePathOpens = true;  // false: only the fallback name opens

  // What the card carries: its FPGA, the information block in its flash and
  // the build of its ports. The default is a blank card.
  FpgaConfig fpga;
  CardInfoFields info;
  CardHardware hardware;
};

class SimCard {
 public:
  SimCard(std::recursive_mutex& busMutex, const SimCardConfig& config, uint32_t plugIndex, uint32_t familyIndex);
  SimCard(const SimCard&) = delete;
  SimCard& operator=(const SimCard&) = delete;

  const SimCardConfig& Config() const { return config_; }
  uint32_t PlugIndex() const { return plugIndex_; }
  const std::string& InterfacePath() const { return interfacePath_; }
  // "\\.\RQ4USB-n" or "\\.\KIRVAN-n"; none for an unprogrammed controller.
  const std::optional<std::string>& FallbackName() const { return fallbackName_; }
  bool Present() const;

  // Fault injection. Several request faults may be armed; each counts its own
  // matches (see RequestFaults).
  void InjectFault(const RequestFault& fault);
  // The simplest fault: the next (or every) request of the code fails with `error`.
  void FailRequest(uint32_t code, uint32_t error, FailureMode mode = FailureMode::Once);
  // Disarms the request faults, the ignored host commands and the failing flash writes.
  void ClearFailures();
  // The processor takes the next (or every) host command with this vector, and
  // its words, but never answers. Needs the card's own processor.
  void IgnoreHostCommand(uint8_t vector, FailureMode mode = FailureMode::Once);
  // The kernel takes the next (or every) flash byte write, but the flash keeps
  // the old byte. Needs the card's own processor.
  void FailFlashWrites(FailureMode mode = FailureMode::Once);
  // Another program uses the card whenever no handle holds the device lock (see OtherProgram).
  void InterleaveOtherProgram(bool on);
  // How often the other program got in between our requests.
  uint64_t OtherProgramTurns() const;
  // The card goes away: requests on its open handles fail with `error` (31 or
  // 1167) for good, it leaves the enumeration and opens fail until Replug.
  void Unplug(uint32_t error);
  // It comes back powered up afresh; handles from before stay dead.
  void Replug();
  bool HoldLockByOtherProgram();  // false while a handle of ours holds the lock
  void ReleaseLockOfOtherProgram();

  // Inspection.
  uint64_t LockOwner() const;  // LOCK_FREE, LOCK_OTHER_PROGRAM or a handle id
  std::vector<std::vector<uint8_t>> Pipe0Packets() const;
  void ClearPipe0Packets();
  uint8_t HostRegister(uint8_t reg) const;  // as the host would read it, without side effects
  std::vector<uint32_t> WordsWritten() const;
  StreamState Stream() const;
  FifoSettings Ep6Settings() const;
  FifoSettings Ep4Settings() const;
  std::optional<std::vector<uint8_t>> PendingDaPacket() const;

  // The layers, for the models built on them. Callers on other threads hold
  // the bus mutex (BusMutex) while they use them.
  HostInterface& Host() { return host_; }
  UsbController& Controller() { return controller_; }
  SimDriver& Driver() { return driver_; }
  ProcessorPort& Processor() { return *processor_; }
  Fpga& FpgaUnit() { return fpga_; }
  const Fpga& FpgaUnit() const { return fpga_; }
  Flash& FlashUnit() { return flash_; }
  const Flash& FlashUnit() const { return flash_; }
  AnalogWorld& World() { return world_; }
  CardFrontEnd& FrontEnd() { return frontEnd_; }
  const CardFrontEnd& FrontEnd() const { return frontEnd_; }
  Acquisition& AcquisitionUnit() { return acquisition_; }
  const LatencyAccount& Latency() const { return latency_; }
  // The latency one USB round trip of this card costs.
  int64_t RoundTripNs() const;
  // The card's processor model; nullptr while a processor of another kind is installed.
  simcard::Processor* CardProcessor() { return model_; }
  const simcard::Processor* CardProcessor() const { return model_; }
  // Puts another processor behind the host interface (a transport test's echo, say).
  void InstallProcessor(std::unique_ptr<ProcessorPort> processor);
  // Puts the card's own processor model back, in its power-on state.
  void InstallCardProcessor();
  std::recursive_mutex& BusMutex() const { return mutex_; }

  // What outlives a program run, and setting the card to it.
  CardStateRecord PersistentState() const;
  void RestorePersistentState(const CardStateRecord& record);

 private:
  friend class SimBus;

  // Bus side, called with the bus mutex held.
  void SetPersistListener(std::function<void(SimCard&, StateChange)> listener);
  void NotePersistentChange();
  void HandleOpened(uint64_t handle);
  void HandleClosed(uint64_t handle);
  uint32_t IoControl(uint64_t handle, uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t& bytesReturned);
  uint32_t ApplyFault(const RequestFault& fault, uint64_t handle, uint32_t code, const void* in, uint32_t inSize,
                      void* out, uint32_t outSize, uint32_t& bytesReturned);
  uint32_t RunRequest(uint64_t handle, uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                      uint32_t& bytesReturned, const ReplyHandling& reply = {});

  std::recursive_mutex& mutex_;
  SimCardConfig config_;
  uint32_t plugIndex_;
  std::string interfacePath_;
  std::optional<std::string> fallbackName_;

  HostInterface host_;
  UsbController controller_;
  SimDriver driver_;
  OtherProgram otherProgram_;
  Fpga fpga_;
  Flash flash_;
  AnalogWorld world_;
  CardFrontEnd frontEnd_;
  Acquisition acquisition_;
  LatencyAccount latency_;
  std::unique_ptr<ProcessorPort> processor_;
  simcard::Processor* model_ = nullptr;

  // What was last handed to the persist listener: flash, processor, control
  // register, and the outputs.
  struct PersistMark {
    uint64_t flash = 0;
    uint64_t processor = 0;
    uint8_t control = 0;
    uint64_t outputs = 0;
    bool operator==(const PersistMark&) const = default;
  };
  PersistMark CurrentMark() const;
  std::function<void(SimCard&, StateChange)> persistListener_;
  PersistMark persisted_;

  bool present_ = true;
  std::set<uint64_t> handles_;
  std::map<uint64_t, uint32_t> deadHandles_;  // handle -> the error of its unplug
  RequestFaults faults_;
};

}  // namespace simcard
