/*
 * Builds one card from its layers and takes each request through them. IoControl turns away
 * handles that are dead or unknown, lets an armed fault step in, and otherwise has RunRequest pass
 * the request to the driver. After the driver has answered, NotePersistentChange compares revision
 * marks and tells the listener what kind of state moved. The bus-side methods take no lock
 * themselves and rely on the bus holding the shared mutex; the public methods that touch changing
 * state lock it.
 */
#include "simcard/sim_card.h"

#include "platform/clock.h"
#include "platform/win_errors.h"

namespace simcard {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

const char* const USB_INTERFACE_CLASS = "{36fc9e60-c465-11cf-8056-444553540000}";

std::string UsbIds(UsbIdentity identity) {
  switch (identity) {
    case UsbIdentity::SecondFamily:
      return "vid_1057&pid_1802";
    case UsbIdentity::Unprogrammed:
      return "vid_04b4&pid_8613";
    case UsbIdentity::Card:
    default:
      return "vid_1057&pid_1801";
  }
}

std::string DefaultSerial(uint32_t plugIndex) {
  std::string digits = std::to_string(plugIndex + 1);
  // Pads to four digits: index 0 gives SIM0001 and index 11 gives SIM0012. The size test keeps the
  // unsigned subtraction from wrapping once the number has five digits, as with index 9999, which
  // gives SIM10000.
  return "SIM" + std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

DriverConfig MakeDriverConfig(const SimCardConfig& config, uint32_t plugIndex) {
  DriverConfig driver;
  driver.versionMajor = config.driverMajor;
  driver.versionMinor = config.driverMinor;
  driver.versionBuild = config.driverBuild;
  driver.interfaceVersion = config.interfaceVersion;
  driver.answersDeviceNumber = config.answersDeviceNumber;
  driver.deviceNumber = config.deviceNumber.value_or(plugIndex);
  driver.featureProbeSupported = config.featureProbeSupported;
  return driver;
}

// The FPGA as the card's build has it: register 2 and the D/A range register
// power on in the native modes.
FpgaConfig BuiltFpga(const SimCardConfig& config) {
  FpgaConfig fpga = config.fpga;
  const auto native =
      CardFrontEnd::PowerOnRegisters(fpga, config.hardware, config.info.adGroup.kind, config.info.daGroup.kind);
  // The native bits are or-ed in, so power-on bits the configuration sets itself survive.
  for (const auto& [reg, value] : native) fpga.atPowerOn[reg] |= value;
  return fpga;
}

// Takes the first row of each trim table as the factory setting; the A/D values are narrowed to
// eight bits.
FactoryCalibration FactoryTrims(const CardInfoFields& info) {
  FactoryCalibration factory;
  for (size_t k = 0; k < 4; ++k) {
    factory.adPotis[k] = static_cast<uint8_t>(info.adPotis[0][k]);
    factory.daTrims[k] = info.daTrims[0][k];
  }
  return factory;
}

}  // namespace

// Members are constructed in the order the header declares them, whatever the order written here.
// The controller is handed host_, the driver both of these, and the front end the FPGA, flash and
// world, so moving a declaration can hand a layer something not yet constructed.
SimCard::SimCard(std::recursive_mutex& busMutex, const SimCardConfig& config, uint32_t plugIndex, uint32_t familyIndex)
    : mutex_(busMutex),
      config_(config),
      plugIndex_(plugIndex),
      controller_(host_, config.highSpeed, config.firmware),
      driver_(MakeDriverConfig(config, plugIndex), controller_, host_),
      otherProgram_(driver_, host_),
      fpga_(BuiltFpga(config)),
      flash_(WriteCardInfo(config.info)),
      world_(config.info.daGroup.count),
      frontEnd_(CardFrontEnd::Parts{fpga_, flash_, world_}, config.hardware, FactoryTrims(config.info)),
      acquisition_(frontEnd_) {
  // Filled in on the card's own copy, which Config() returns; the state file is keyed by this
  // value. It has to happen before the interface path is put together from it.
  if (config_.serial.empty()) config_.serial = DefaultSerial(plugIndex);
  interfacePath_ = "\\\\?\\usb#" + UsbIds(config_.identity) + "#" + config_.serial + "#" + USB_INTERFACE_CLASS;
  // The family index numbers each identity separately, so the first card of either family ends in
  // 0. An unprogrammed controller keeps no fallback name and can be opened by its interface path
  // only.
  if (config_.identity == UsbIdentity::Card) {
    fallbackName_ = "\\\\.\\RQ4USB-" + std::to_string(familyIndex);
  } else if (config_.identity == UsbIdentity::SecondFamily) {
    fallbackName_ = "\\\\.\\KIRVAN-" + std::to_string(familyIndex);
  }
  driver_.ConnectStream(&acquisition_);
  InstallCardProcessor();
  // Taken last, once the processor is installed, so that building the card does not count as a
  // change.
  persisted_ = CurrentMark();
}

bool SimCard::Present() const {
  Lock lock(mutex_);
  return present_;
}

void SimCard::InstallProcessor(std::unique_ptr<ProcessorPort> processor) {
  Lock lock(mutex_);
  // The host lets go of the old processor before the assignment below destroys it; otherwise it
  // would hold a pointer to a dead object.
  host_.Connect(nullptr);
  processor_ = std::move(processor);
  // Null when the processor is of another kind. model_ owns nothing and always points into
  // processor_, so the two must change together; its users test it for null.
  model_ = dynamic_cast<simcard::Processor*>(processor_.get());
  host_.Connect(processor_.get());
}

void SimCard::InstallCardProcessor() {
  // The namespace is spelled out because inside this class the plain name Processor means the
  // member function.
  const simcard::Processor::Parts parts{fpga_, flash_, controller_, frontEnd_, acquisition_, latency_};
  InstallProcessor(std::make_unique<simcard::Processor>(parts));
}

CardStateRecord SimCard::PersistentState() const {
  Lock lock(mutex_);
  CardStateRecord record;
  record.control = host_.ControlRegister();
  // With a processor of another kind the record keeps its default processor state.
  if (model_ != nullptr) record.processor = model_->Snapshot();
  record.flash = flash_.Block();
  return record;
}

void SimCard::RestorePersistentState(const CardStateRecord& record) {
  Lock lock(mutex_);
  flash_.Replace(record.flash);
  host_.RestoreControlRegister(record.control);
  if (model_ != nullptr) model_->Restore(record.processor);
  // The restored state becomes the new baseline, so the next request does not report it as a
  // change.
  persisted_ = CurrentMark();
}

SimCard::PersistMark SimCard::CurrentMark() const {
  // Revision counters stand in for the contents, so a comparison after every request needs no copy
  // of the flash block. Without the card's own model both processor counters read 0.
  return PersistMark{flash_.Revision(), model_ != nullptr ? model_->Revision() : 0, host_.ControlRegister(),
                     model_ != nullptr ? model_->OutputRevision() : 0};
}

void SimCard::SetPersistListener(std::function<void(SimCard&, StateChange)> listener) {
  persistListener_ = std::move(listener);
  // Changes made before the listener was set are taken as known and are not reported to it.
  persisted_ = CurrentMark();
}

void SimCard::NotePersistentChange() {
  const PersistMark mark = CurrentMark();
  if (mark == persisted_) return;
  // If only the output revision moved, say from 7 to 8, the change is Outputs and its write may
  // wait. If the flash revision moved as well, it is Lasting, which the bus saves at once.
  const bool outputsOnly =
      mark.flash == persisted_.flash && mark.processor == persisted_.processor && mark.control == persisted_.control;
  // Stored before the listener is called, and also when there is none, so one change is reported
  // once.
  persisted_ = mark;
  if (persistListener_) persistListener_(*this, outputsOnly ? StateChange::Outputs : StateChange::Lasting);
}

void SimCard::InjectFault(const RequestFault& fault) {
  Lock lock(mutex_);
  faults_.Arm(fault);
}

void SimCard::FailRequest(uint32_t code, uint32_t error, FailureMode mode) {
  RequestFault fault;
  fault.code = code;
  fault.kind = FaultKind::Fail;
  fault.error = error;
  fault.mode = mode;
  InjectFault(fault);
}

void SimCard::ClearFailures() {
  Lock lock(mutex_);
  faults_.Clear();
  if (model_ != nullptr) model_->ClearFaults();
}

void SimCard::IgnoreHostCommand(uint8_t vector, FailureMode mode) {
  Lock lock(mutex_);
  if (model_ != nullptr) model_->IgnoreHostCommand(vector, mode);
}

void SimCard::FailFlashWrites(FailureMode mode) {
  Lock lock(mutex_);
  if (model_ != nullptr) model_->FailFlashWrites(mode);
}

void SimCard::InterleaveOtherProgram(bool on) {
  Lock lock(mutex_);
  otherProgram_.SetActive(on);
}

uint64_t SimCard::OtherProgramTurns() const {
  Lock lock(mutex_);
  return otherProgram_.Turns();
}

void SimCard::Unplug(uint32_t error) {
  Lock lock(mutex_);
  // A second unplug changes nothing: the handles keep the error of the first.
  if (!present_) return;
  present_ = false;
  // A success code here would make requests on dead handles look as if they had worked, so it is
  // replaced.
  if (error == platform::ERROR_SUCCESS) error = platform::ERROR_DEVICE_NOT_CONNECTED;
  for (uint64_t handle : handles_) {
    deadHandles_[handle] = error;
    // This calls the driver directly. The card's own HandleClosed would erase from handles_ while
    // the loop walks it, and would drop the dead entry just made.
    driver_.HandleClosed(handle);
  }
  handles_.clear();
}

// Power comes back: the processor has lost its program, the FPGA its
// registers; the flash keeps its block.

void SimCard::Replug() {
  Lock lock(mutex_);
  // A card that is present is not power-cycled. deadHandles_ is left alone below, so old handles
  // go on failing and a program has to open the card again.
  if (present_) return;
  present_ = true;
  driver_.PowerCycle();
  controller_.PowerCycle();
  acquisition_.PowerCycle();
  world_.ResetDaOutputs();
  fpga_.PowerCycle();
  frontEnd_.PowerCycle(platform::MonotonicNanoseconds());
  host_.PowerCycle();
  // The power cycle may have altered state the file holds, and no request follows that would
  // report it at once.
  NotePersistentChange();
}

bool SimCard::HoldLockByOtherProgram() {
  Lock lock(mutex_);
  return driver_.HoldLockForOtherProgram();
}

void SimCard::ReleaseLockOfOtherProgram() {
  Lock lock(mutex_);
  driver_.ReleaseLockOfOtherProgram();
}

uint64_t SimCard::LockOwner() const {
  Lock lock(mutex_);
  return driver_.LockOwner();
}

std::vector<std::vector<uint8_t>> SimCard::Pipe0Packets() const {
  Lock lock(mutex_);
  return controller_.CommandPackets();
}

void SimCard::ClearPipe0Packets() {
  Lock lock(mutex_);
  controller_.ClearCommandPackets();
}

uint8_t SimCard::HostRegister(uint8_t reg) const {
  Lock lock(mutex_);
  return host_.PeekRegister(reg);
}

std::vector<uint32_t> SimCard::WordsWritten() const {
  Lock lock(mutex_);
  return host_.WordsWritten();
}

StreamState SimCard::Stream() const {
  Lock lock(mutex_);
  return controller_.Stream();
}

FifoSettings SimCard::Ep6Settings() const {
  Lock lock(mutex_);
  return driver_.Ep6Fifo().Settings();
}

FifoSettings SimCard::Ep4Settings() const {
  Lock lock(mutex_);
  return driver_.Ep4Fifo().Settings();
}

std::optional<std::vector<uint8_t>> SimCard::PendingDaPacket() const {
  Lock lock(mutex_);
  return controller_.PendingDaPacket();
}

void SimCard::HandleOpened(uint64_t handle) { handles_.insert(handle); }

void SimCard::HandleClosed(uint64_t handle) {
  // A handle is either live or dead. The driver hears only of live ones here, since Unplug has
  // already told it about the others.
  if (handles_.erase(handle) > 0) driver_.HandleClosed(handle);
  deadHandles_.erase(handle);
}

uint32_t SimCard::IoControl(uint64_t handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                            uint32_t outSize, uint32_t& bytesReturned) {
  bytesReturned = 0;
  // Checked before handles_, which no longer holds a dead handle; the other way round the caller
  // would get the invalid-handle error instead of the unplug error.
  if (const auto dead = deadHandles_.find(handle); dead != deadHandles_.end()) return dead->second;
  if (handles_.count(handle) == 0) return platform::ERROR_INVALID_HANDLE;
  // The view of the request is built only when a fault watches this code.
  if (faults_.Watches(code)) {
    const RequestView view = ViewOfRequest(code, static_cast<const uint8_t*>(in), inSize,
                                           static_cast<const uint8_t*>(out), outSize);
    if (const std::optional<RequestFault> fault = faults_.Take(view)) {
      return ApplyFault(*fault, handle, code, in, inSize, out, outSize, bytesReturned);
    }
  }
  return RunRequest(handle, code, in, inSize, out, outSize, bytesReturned);
}

int64_t SimCard::RoundTripNs() const { return config_.highSpeed ? HIGH_SPEED_ROUND_TRIP_NS : FULL_SPEED_ROUND_TRIP_NS; }

uint32_t SimCard::RunRequest(uint64_t handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                             uint32_t outSize, uint32_t& bytesReturned, const ReplyHandling& reply) {
  // The other program gets its turn first, so the request meets the card as that program left it.
  otherProgram_.BeforeRequest(code, in, inSize);
  const uint32_t error = driver_.Request(handle, code, in, inSize, out, outSize, bytesReturned, reply);
  // Runs for failed requests too, as one may have changed the card before it failed.
  NotePersistentChange();
  // Only a successful request that crosses the bus costs time: 125 us at high speed, 1 ms at full
  // speed.
  if (error == platform::ERROR_SUCCESS && driver_.CrossesBus(code)) latency_.Charge(RoundTripNs());
  return error;
}

uint32_t SimCard::ApplyFault(const RequestFault& fault, uint64_t handle, uint32_t code, const void* in,
                             uint32_t inSize, void* out, uint32_t outSize, uint32_t& bytesReturned) {
  switch (fault.kind) {
    case FaultKind::ShortReply:
      // The request really runs; only the reply is cut to replyBytes.
      return RunRequest(handle, code, in, inSize, out, outSize, bytesReturned, ReplyHandling{fault.replyBytes, false});
    case FaultKind::ReplyLost: {
      ReplyHandling lost;
      lost.lost = true;
      const uint32_t error = RunRequest(handle, code, in, inSize, out, outSize, bytesReturned, lost);
      bytesReturned = 0;
      // The card has carried the request out, with all its effects, but the caller sees a failure
      // and no bytes. An error of the request itself wins over the one the fault carries.
      return error != platform::ERROR_SUCCESS ? error : fault.error;
    }
    case FaultKind::Unplug:
      Unplug(fault.error);
      // The handle was live when IoControl checked it, so Unplug has just entered it and at()
      // finds it. Reading the entry back, rather than fault.error, also picks up the replacement
      // for a success code.
      return deadHandles_.at(handle);
    case FaultKind::Fail:
    default:
      // The driver does not see the request, so the card is unchanged, and bytesReturned is still
      // the 0 that IoControl set.
      return fault.error;
  }
}

}  // namespace simcard
