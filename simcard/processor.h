#pragma once
// The card's signal processor behind the host interface.
//
// States:
//   stopped  power-on; only the boot host command is taken, words go nowhere.
//   boot     the bootstrap takes the boot program (from BOOT_READY_NS after the
//            boot command on; earlier words are lost): word 0 the count, word 1 the
//            load address, then the count program words. The words are checked
//            against the boot program this card needs; a good program starts
//            the loader, any other leaves the processor stopped.
//   loader   the boot program runs: it serves the flash read, the block load
//            and the FPGA register requests (the library reads the FPGA version
//            right after the boot, before any kernel is there). Any other host
//            command starts the loaded kernel, which then serves it; without a
//            kernel it goes unanswered.
//   running  the kernel serves every request of the host protocol.
// The boot host command restarts the processor into boot from any state.
//
// A host command drops whatever the previous one had not yet received; the
// host interface drops the reply words the host left unread.
//
// Memory the program file fills: four spaces P, X, Y, E of 24-bit words, each
// of MEMORY_WORDS_PER_SPACE words at most. The kernel counts as loaded once a
// block for P memory has been received whole.
// The kernel keeps its identification text in X memory:
//   X:IDENT_TEXT_ADDRESS      the number of text words n (at most 16 are sent)
//   X:IDENT_TEXT_ADDRESS + 1  n words of three characters each, highest byte first
// A program file puts the text there with a block for X memory.
//
// Host flag: bit 4 of the status register is set while the kernel runs and the
// host has set its own flag (bit 4 of the control register). So the library's
// StopDSP, which clears the host's flag, makes the card count as not running and
// the next start-up boots and loads it again.
//
// A kernel whose image says so (bit 0 of X:KERNEL_FLAGS_ADDRESS) raises the
// status flag itself while it runs, without the host's flag: the host loads it
// without setting one. A write of the control register with the flag clear
// (StopDSP) lowers it for good (the kernel clears the bit in its memory), so the
// next start-up loads the card again.
//
// A flash read sends its words one by one as the host takes them, as a
// processor does that waits for room in the host interface.
//
// The kernel's requests reach the card's hardware through its front end (the
// converters, outputs, counters and TTL ports as the FPGA's registers and the
// card's build have them): a conversion of an input the card lacks, or a read
// of a counter it lacks, gets no answer; a register write the FPGA took acts at
// once; a single conversion takes its samples' time on the card's clock.
//
// Faults a test can inject: a host command that is taken, with its words, but
// never answered; a flash byte write that leaves the old byte.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "simcard/acquisition.h"
#include "simcard/card_front_end.h"
#include "simcard/failure_mode.h"
#include "simcard/flash.h"
#include "simcard/fpga.h"
#include "simcard/latency_account.h"
#include "simcard/processor_port.h"
#include "simcard/usb_controller.h"

namespace simcard {

// Host-command vectors.
inline constexpr uint8_t HC_BOOT = 5;
inline constexpr uint8_t HC_READ_REGISTER = 66;
inline constexpr uint8_t HC_WRITE_REGISTER = 67;
inline constexpr uint8_t HC_READ_FLASH = 68;
inline constexpr uint8_t HC_LOAD_BLOCK = 87;
inline constexpr uint8_t HC_AD_SINGLE = 104;
inline constexpr uint8_t HC_WRITE_DA = 105;
inline constexpr uint8_t HC_READ_COUNTER = 106;
inline constexpr uint8_t HC_READ_TTL = 107;
inline constexpr uint8_t HC_WRITE_TTL = 108;
inline constexpr uint8_t HC_TTL_DIRECTION = 109;
inline constexpr uint8_t HC_SYSTEM = 115;
inline constexpr uint8_t HC_AD = 116;
inline constexpr uint8_t HC_COUNTER = 118;

// Command words of HC_SYSTEM.
inline constexpr uint32_t SYS_MEMORY_MAP = 1;
inline constexpr uint32_t SYS_IDENT_TEXT = 3;
inline constexpr uint32_t SYS_CONFIG_MEASURE = 4;
inline constexpr uint32_t SYS_CONFIG_CLOCK = 5;
inline constexpr uint32_t SYS_LOOKUP_TABLE = 13;
inline constexpr uint32_t SYS_QUERY_VALUE = 14;
inline constexpr uint32_t SYS_WRITE_FLASH_BYTE = 15;

// Command words of HC_AD.
inline constexpr uint32_t AD_ADD_CHANNEL = 1;
inline constexpr uint32_t AD_CLEAR_LIST = 2;
inline constexpr uint32_t AD_START = 4;
inline constexpr uint32_t AD_STOP = 5;
inline constexpr uint32_t AD_ADD_CHANNEL_B = 10;
inline constexpr uint32_t AD_SWAD_INIT = 16;
inline constexpr uint32_t AD_SWAD_BLOCK_SIZE = 17;
inline constexpr uint32_t AD_PACKET_SIZE = 20;
inline constexpr uint32_t AD_RATE_DIVIDER = 24;
inline constexpr uint32_t AD_POTI = 28;

// Command words of HC_COUNTER.
inline constexpr uint32_t CT_CLEAR_LIST = 2;
inline constexpr uint32_t CT_RESET = 7;

// Memory-space code words of the block load.
inline constexpr uint32_t MEM_SPACE_P = 1;
inline constexpr uint32_t MEM_SPACE_X = 3;
inline constexpr uint32_t MEM_SPACE_Y = 5;
inline constexpr uint32_t MEM_SPACE_E = 7;

inline constexpr uint32_t IDENT_TEXT_ADDRESS = 0x003F00;  // in X memory
inline constexpr uint32_t KERNEL_FLAGS_ADDRESS = 0x003EFF;  // in X memory
inline constexpr uint32_t KERNEL_RAISES_HOST_FLAG = 1u << 0;
inline constexpr uint32_t IDENT_TEXT_MAX_WORDS = 16;      // what one combined packet can take back

// Words of the boot program: count, load address, program words.
inline constexpr uint32_t BOOT_PROGRAM_WORDS = 246;
inline constexpr uint32_t BOOT_PROGRAM_COUNT = 244;
inline constexpr uint32_t BOOT_LOAD_ADDRESS = 0x100;
// After the boot host command the bootstrap clears the processor's memory
// before it takes the boot program; words that come earlier are lost. (The
// library waits 100 ms after the command and 500 ms more before the words.)
inline constexpr int64_t BOOT_READY_NS = 550'000'000;

// Status-word bits of the measurement configuration: the card's functions.
inline constexpr uint32_t MEASURE_AD = 1u << 23;
inline constexpr uint32_t MEASURE_VALUE_BUFFER = 1u << 22;
inline constexpr uint32_t MEASURE_DA = 1u << 15;
inline constexpr uint32_t MEASURE_CT = 1u << 11;
inline constexpr uint32_t MEASURE_TTL = 1u << 7;

// A flash read hands out at most this many words; a longer request is cut.
inline constexpr uint32_t FLASH_READ_LIMIT = 1u << 16;

// Words each memory space holds: a block word for a further address is not
// kept, as on a card without memory there.
inline constexpr size_t MEMORY_WORDS_PER_SPACE = size_t{1} << 18;

inline constexpr uint32_t KERNEL_DA_CHANNELS = DA_CHANNELS;
inline constexpr uint32_t MEMORY_MAP_WORDS = 6;
inline constexpr uint32_t LOOKUP_TABLE_WORDS = 1024;
inline constexpr uint32_t HOST_VECTORS = 128;

enum class ProcessorState : uint8_t { Stopped, Boot, Loader, Running };

enum class MemorySpace : uint8_t { P = 0, X = 1, Y = 2, E = 3 };
inline constexpr size_t MEMORY_SPACES = 4;
std::optional<MemorySpace> SpaceOfCode(uint32_t code);

using MemoryImage = std::array<std::map<uint32_t, uint32_t>, MEMORY_SPACES>;

// The kernel's settings that a powered card keeps as long as it runs on.
struct LastingSettings {
  std::optional<std::array<uint32_t, MEMORY_MAP_WORDS>> memoryMap;
  std::vector<uint32_t> lookupTable;  // empty or LOOKUP_TABLE_WORDS words
  uint32_t ttlOutputs = 0;
  uint32_t ttlDirections = 0;
  std::array<int32_t, KERNEL_DA_CHANNELS> daCodes{};
  bool operator==(const LastingSettings&) const = default;
};

// What of the processor outlives a program run.
struct ProcessorSnapshot {
  ProcessorState state = ProcessorState::Stopped;  // never Boot: a boot under way counts as stopped
  bool kernelLoaded = false;
  MemoryImage memory;
  LastingSettings settings;
};

// The kernel's settings as the host requests left them.
struct KernelSettings {
  std::optional<std::array<uint32_t, MEMORY_MAP_WORDS>> memoryMap;
  std::vector<uint32_t> lookupTable;  // empty until one was sent
  bool swadInitialised = false;
  uint32_t swadBlockSize = 0;
  uint32_t ttlOutputs = 0;     // output latch, bit n = TTL bit n
  uint32_t ttlDirections = 0;  // bit n set: TTL bit n is an output
  std::array<int32_t, KERNEL_DA_CHANNELS> daCodes{};
  uint32_t counterListClears = 0;
};

class Processor final : public ProcessorPort {
 public:
  struct Parts {
    Fpga& fpga;
    Flash& flash;
    UsbController& controller;  // the D/A packet of pipe 2
    CardFrontEnd& frontEnd;     // converters, outputs, counters and TTL ports
    Acquisition& acquisition;
    LatencyAccount& latency;    // the time a conversion takes
  };

  explicit Processor(const Parts& parts);

  void AttachHost(HostInterface& host) override { host_ = &host; }
  void HostCommand(uint8_t vector) override;
  void WordFromHost(uint32_t word) override;
  void HostTookWord() override;
  uint8_t StatusFlags() const override;
  void ControlWritten(uint8_t value) override;
  void PowerCycle() override;

  // Faults. The next (or every) host command with this vector is taken with
  // its words and never answered: the host reads WORD_NOT_PRODUCED.
  void IgnoreHostCommand(uint8_t vector, FailureMode mode);
  // The next (or every) flash byte write is taken, but the flash keeps the old byte.
  void FailFlashWrites(FailureMode mode);
  void ClearFaults();

  ProcessorState State() const { return state_; }
  bool KernelLoaded() const { return kernelLoaded_; }
  // 0 for a word never loaded.
  uint32_t ReadMemory(MemorySpace space, uint32_t address) const;
  const std::map<uint32_t, uint32_t>& Memory(MemorySpace space) const { return memory_[static_cast<size_t>(space)]; }
  const KernelSettings& Settings() const { return settings_; }
  // When the processor last took a host command or a word from the host: the
  // time a request that acts on its last word acted.
  int64_t LastWordNs() const { return lastWordNs_; }

  ProcessorSnapshot Snapshot() const;
  // Also drives the D/A outputs as the settings left them.
  void Restore(const ProcessorSnapshot& snapshot);
  // Counts changes of state, memory and lasting settings that must outlive the program run.
  uint64_t Revision() const { return revision_; }
  // Counts changes of the outputs a running card keeps (D/A codes, TTL outputs
  // and directions), which outlive the program run too but change often.
  uint64_t OutputRevision() const { return outputRevision_; }

 private:
  struct Request {
    bool active = false;
    bool ignored = false;  // taken, never answered: its words go nowhere
    uint8_t vector = 0;
    std::vector<uint32_t> words;  // received so far, command word first
  };
  // The words of a flash read that the host has not taken yet.
  struct FlashRead {
    uint32_t address = 0;
    uint32_t remaining = 0;
  };
  struct BlockLoad {
    bool receiving = false;
    std::optional<MemorySpace> space;
    uint32_t address = 0;
    uint32_t remaining = 0;
  };

  void SetState(ProcessorState state);
  bool RaisesOwnHostFlag() const;
  void EnterBoot();
  void BootWord(uint32_t word);
  void Begin(uint8_t vector);
  void Finish() {
    request_.active = false;
    request_.ignored = false;
    request_.vector = 0;
    request_.words.clear();  // keeps its storage for the next request
  }
  void Serve();
  void Reply(uint32_t word);
  bool LoaderServes(uint8_t vector) const;

  // Loader requests (processor.cpp).
  void ServeLoadBlock();
  void LoadWord(uint32_t word);
  void ServeReadFlash();
  void SendFlashWord();
  void ServeReadRegister();
  void ServeWriteRegister();

  // Kernel requests (kernel_requests.cpp).
  void ServeKernel();
  void ServeSystem();
  void ServeAd();
  void ServeCounter();
  void ServeAdSingle();
  void ServeWriteDa();
  void ServeReadCounter();
  void ServeReadTtl();
  void ServeWriteTtl();
  void ServeTtlDirection();
  void ReplyIdentText();
  uint32_t MeasureStatus() const;
  uint32_t ProgramWords() const;
  // Sets a lasting setting; a change counts as one that outlives the run.
  template <typename T>
  void SetLasting(T& setting, const T& value) {
    if (setting == value) return;
    setting = value;
    ++revision_;
  }
  // Sets an output the card keeps; a change counts as an output change.
  template <typename T>
  void SetOutput(T& setting, const T& value) {
    if (setting == value) return;
    setting = value;
    ++outputRevision_;
  }

  Fpga& fpga_;
  Flash& flash_;
  UsbController& controller_;
  CardFrontEnd& frontEnd_;
  Acquisition& acquisition_;
  LatencyAccount& latency_;
  HostInterface* host_ = nullptr;

  ProcessorState state_ = ProcessorState::Stopped;
  bool kernelLoaded_ = false;
  MemoryImage memory_;
  KernelSettings settings_;
  Request request_;
  BlockLoad load_;
  FlashRead flashRead_;
  std::array<ArmedFailure, HOST_VECTORS> ignoredCommands_;
  ArmedFailure flashWriteFault_;
  uint32_t bootWords_ = 0;     // taken so far
  uint32_t bootExpected_ = 0;  // count + 2 once word 0 is in
  uint64_t bootHash_ = 0;
  int64_t bootReadyAtNs_ = 0;  // platform clock
  int64_t lastWordNs_ = 0;
  uint64_t revision_ = 0;
  uint64_t outputRevision_ = 0;
};

}  // namespace simcard
