#include "simcard/processor.h"

#include "platform/clock.h"
#include "simcard/host_interface.h"
#include "simcard/processor_word.h"

namespace simcard {

namespace {

// FNV-1a over the three bytes of each word, low byte first.
constexpr uint64_t HASH_START = 0xCBF29CE484222325ull;
constexpr uint64_t HASH_PRIME = 0x100000001B3ull;

uint64_t HashWord(uint64_t hash, uint32_t word) {
  for (int b = 0; b < 3; ++b) {
    hash ^= (word >> (8 * b)) & 0xFF;
    hash *= HASH_PRIME;
  }
  return hash;
}

// The hash of the 246 words of the boot program that this processor's
// bootstrap accepts.
constexpr uint64_t BOOT_PROGRAM_HASH = 0x0E470983FB77C083ull;

}  // namespace

std::optional<MemorySpace> SpaceOfCode(uint32_t code) {
  switch (code) {
    case MEM_SPACE_P:
      return MemorySpace::P;
    case MEM_SPACE_X:
      return MemorySpace::X;
    case MEM_SPACE_Y:
      return MemorySpace::Y;
    case MEM_SPACE_E:
      return MemorySpace::E;
    default:
      return std::nullopt;
  }
}

Processor::Processor(const Parts& parts)
    : fpga_(parts.fpga),
      flash_(parts.flash),
      controller_(parts.controller),
      frontEnd_(parts.frontEnd),
      acquisition_(parts.acquisition),
      latency_(parts.latency) {}

bool Processor::RaisesOwnHostFlag() const {
  return (ReadMemory(MemorySpace::X, KERNEL_FLAGS_ADDRESS) & KERNEL_RAISES_HOST_FLAG) != 0;
}

uint8_t Processor::StatusFlags() const {
  const bool hostFlag = host_ != nullptr && (host_->ControlRegister() & HOST_FLAG) != 0;
  return state_ == ProcessorState::Running && (hostFlag || RaisesOwnHostFlag()) ? HOST_FLAG : 0;
}

// The kernel keeps its flag in its own memory, so a later run finds it as this
// run left it, and a new load sets it again.
void Processor::ControlWritten(uint8_t value) {
  if (state_ != ProcessorState::Running || !RaisesOwnHostFlag() || (value & HOST_FLAG) != 0) return;
  memory_[static_cast<size_t>(MemorySpace::X)][KERNEL_FLAGS_ADDRESS] &= ~KERNEL_RAISES_HOST_FLAG;
  ++revision_;
}

void Processor::SetState(ProcessorState state) {
  if (state_ == state) return;
  state_ = state;
  ++revision_;
}

void Processor::PowerCycle() {
  Finish();
  load_ = BlockLoad{};
  flashRead_ = FlashRead{};
  for (auto& space : memory_) space.clear();
  kernelLoaded_ = false;
  settings_ = KernelSettings{};
  SetState(ProcessorState::Stopped);
  ++revision_;
}

uint32_t Processor::ReadMemory(MemorySpace space, uint32_t address) const {
  const auto& words = memory_[static_cast<size_t>(space)];
  const auto it = words.find(address & PROCESSOR_WORD_MASK);
  return it == words.end() ? 0 : it->second;
}

ProcessorSnapshot Processor::Snapshot() const {
  ProcessorSnapshot snapshot;
  snapshot.state = state_ == ProcessorState::Boot ? ProcessorState::Stopped : state_;
  snapshot.kernelLoaded = kernelLoaded_;
  snapshot.memory = memory_;
  snapshot.settings.memoryMap = settings_.memoryMap;
  snapshot.settings.lookupTable = settings_.lookupTable;
  snapshot.settings.ttlOutputs = settings_.ttlOutputs;
  snapshot.settings.ttlDirections = settings_.ttlDirections;
  snapshot.settings.daCodes = settings_.daCodes;
  return snapshot;
}

void Processor::Restore(const ProcessorSnapshot& snapshot) {
  Finish();
  load_ = BlockLoad{};
  flashRead_ = FlashRead{};
  settings_ = KernelSettings{};
  settings_.memoryMap = snapshot.settings.memoryMap;
  settings_.lookupTable = snapshot.settings.lookupTable;
  settings_.ttlOutputs = snapshot.settings.ttlOutputs;
  settings_.ttlDirections = snapshot.settings.ttlDirections;
  settings_.daCodes = snapshot.settings.daCodes;
  memory_ = snapshot.memory;
  kernelLoaded_ = snapshot.kernelLoaded;
  state_ = snapshot.state == ProcessorState::Boot ? ProcessorState::Stopped : snapshot.state;
  // The outputs hold their codes from now on.
  frontEnd_.RestoreDaCodes(settings_.daCodes, platform::MonotonicNanoseconds());
  ++revision_;
}

// Faults.

void Processor::IgnoreHostCommand(uint8_t vector, FailureMode mode) {
  ignoredCommands_[vector & HOST_VECTOR_BITS].Arm(mode);
}

void Processor::FailFlashWrites(FailureMode mode) { flashWriteFault_.Arm(mode); }

void Processor::ClearFaults() {
  for (ArmedFailure& command : ignoredCommands_) command.Disarm();
  flashWriteFault_.Disarm();
}

// Host commands and words.

void Processor::HostCommand(uint8_t vector) {
  lastWordNs_ = platform::MonotonicNanoseconds();
  vector &= HOST_VECTOR_BITS;
  Finish();
  load_ = BlockLoad{};
  flashRead_ = FlashRead{};
  if (ignoredCommands_[vector].Take()) {
    request_.active = true;
    request_.ignored = true;
    request_.vector = vector;
    return;
  }
  if (vector == HC_BOOT) {
    EnterBoot();
    return;
  }
  switch (state_) {
    case ProcessorState::Stopped:
    case ProcessorState::Boot:
      return;  // the bootstrap knows no host commands
    case ProcessorState::Loader:
      if (!LoaderServes(vector)) {
        if (!kernelLoaded_) return;
        SetState(ProcessorState::Running);
      }
      break;
    case ProcessorState::Running:
      break;
  }
  Begin(vector);
}

void Processor::WordFromHost(uint32_t word) {
  lastWordNs_ = platform::MonotonicNanoseconds();
  word &= PROCESSOR_WORD_MASK;
  if (request_.ignored) return;
  switch (state_) {
    case ProcessorState::Stopped:
      return;
    case ProcessorState::Boot:
      BootWord(word);
      return;
    case ProcessorState::Loader:
    case ProcessorState::Running:
      break;
  }
  if (load_.receiving) {
    LoadWord(word);
    return;
  }
  if (!request_.active) return;  // no request waits for words
  request_.words.push_back(word);
  Serve();
}

void Processor::Reply(uint32_t word) {
  if (host_ != nullptr) host_->PushWordToHost(word & PROCESSOR_WORD_MASK);
}

void Processor::Begin(uint8_t vector) {
  request_.active = true;
  request_.vector = vector;
  request_.words.clear();
  Serve();  // requests without words act at once
}

void Processor::Serve() {
  if (state_ == ProcessorState::Loader) {
    switch (request_.vector) {
      case HC_LOAD_BLOCK:
        ServeLoadBlock();
        return;
      case HC_READ_FLASH:
        ServeReadFlash();
        return;
      case HC_READ_REGISTER:
        ServeReadRegister();
        return;
      case HC_WRITE_REGISTER:
        ServeWriteRegister();
        return;
      default:
        Finish();
        return;
    }
  }
  ServeKernel();
}

bool Processor::LoaderServes(uint8_t vector) const {
  return vector == HC_LOAD_BLOCK || vector == HC_READ_FLASH || vector == HC_READ_REGISTER ||
         vector == HC_WRITE_REGISTER;
}

// Boot.

// A restart ends the kernel and with it its acquisition.
void Processor::EnterBoot() {
  acquisition_.PowerCycle();
  settings_ = KernelSettings{};
  for (auto& space : memory_) space.clear();
  kernelLoaded_ = false;
  bootWords_ = 0;
  bootExpected_ = 0;
  bootHash_ = HASH_START;
  bootReadyAtNs_ = platform::MonotonicNanoseconds() + BOOT_READY_NS;
  SetState(ProcessorState::Boot);
}

void Processor::BootWord(uint32_t word) {
  if (platform::MonotonicNanoseconds() < bootReadyAtNs_) return;  // the bootstrap is not listening yet
  if (bootWords_ == 0) bootExpected_ = word + 2;  // the count, the address, the program
  bootHash_ = HashWord(bootHash_, word);
  ++bootWords_;
  if (bootWords_ < bootExpected_) return;
  const bool good = bootWords_ == BOOT_PROGRAM_WORDS && bootHash_ == BOOT_PROGRAM_HASH;
  SetState(good ? ProcessorState::Loader : ProcessorState::Stopped);
}

// Loader requests.

// [count] -> one word; then the memory-space code, the load address and the
// count words. The loader reads the words by position: when the host sends no
// code word, the address is taken as the code and the first program word as
// the address. Words for a code that names no memory space are taken and
// dropped.
void Processor::ServeLoadBlock() {
  const std::vector<uint32_t>& w = request_.words;
  if (w.size() == 1) {
    Reply(0);
    return;
  }
  if (w.size() < 3) return;
  load_.space = SpaceOfCode(w[1]);
  load_.address = w[2];
  load_.remaining = w[0];
  Finish();
  load_.receiving = load_.remaining > 0;
}

// A completed block is a lasting change.
void Processor::LoadWord(uint32_t word) {
  if (load_.space) {
    std::map<uint32_t, uint32_t>& space = memory_[static_cast<size_t>(*load_.space)];
    const uint32_t address = load_.address & PROCESSOR_WORD_MASK;
    if (space.size() < MEMORY_WORDS_PER_SPACE || space.contains(address)) space[address] = word;
  }
  load_.address = (load_.address + 1) & PROCESSOR_WORD_MASK;
  if (--load_.remaining > 0) return;
  if (load_.space == MemorySpace::P) kernelLoaded_ = true;
  if (load_.space) ++revision_;
  load_ = BlockLoad{};
}

// [address, count] -> count words, one byte of the block each.
void Processor::ServeReadFlash() {
  const std::vector<uint32_t>& w = request_.words;
  if (w.size() < 2) return;
  flashRead_ = FlashRead{w[0], w[1] < FLASH_READ_LIMIT ? w[1] : FLASH_READ_LIMIT};
  Finish();
  SendFlashWord();
}

void Processor::SendFlashWord() {
  if (flashRead_.remaining == 0) return;
  const uint32_t address = flashRead_.address & PROCESSOR_WORD_MASK;
  flashRead_.address = address + 1;
  --flashRead_.remaining;
  Reply(address >= CARD_INFO_ADDRESS ? flash_.ReadByte(address - CARD_INFO_ADDRESS) : FLASH_ERASED);
}

void Processor::HostTookWord() { SendFlashWord(); }

// [register] -> the value.
void Processor::ServeReadRegister() {
  if (request_.words.empty()) return;
  Reply(fpga_.Read(request_.words[0]));
  Finish();
}

// [register, value] -> status, 0 = written. What the register drives follows at once.
void Processor::ServeWriteRegister() {
  const std::vector<uint32_t>& w = request_.words;
  if (w.size() < 2) return;
  const uint32_t status = fpga_.Write(w[0], w[1]);
  if (status == FPGA_WRITE_DONE) frontEnd_.RegisterWritten(w[0], fpga_.Read(w[0]), platform::MonotonicNanoseconds());
  Reply(status);
  Finish();
}

}  // namespace simcard
