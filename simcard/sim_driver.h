#pragma once
// The simulated kernel driver of one card: it answers every I/O control code of
// the driver protocol for the card's handles, keeps the device lock per handle
// and the EP6 and EP4 FIFOs, and passes pipe traffic to the USB controller and
// register requests to the host interface.
//
// The EP6 FIFO is filled from the card's acquisition stream without a thread of
// its own: before every request the driver moves in the words handed over since
// it last looked (in packets, blocks and timer ticks, see stream_delivery.h), as
// the reader would have done meanwhile. Words flow while the FIFO is allocated,
// its reader started and the USB controller streaming; words handed over while
// one of these is off are not delivered. Words that do not fit fill the FIFO,
// stop the reader and mark it overflowed.
//
// Bounded: whatever a caller sends, a request does work and holds memory only
// within the reply pipe's limit, the bulk-write limit and the FIFO sizes.

#include <cstdint>
#include <limits>
#include <vector>

#include "simcard/acquisition.h"
#include "simcard/driver_fifo.h"
#include "simcard/host_interface.h"
#include "simcard/stream_delivery.h"
#include "simcard/usb_controller.h"

namespace simcard {

struct DriverConfig {
  uint16_t versionMajor = 6;
  uint16_t versionMinor = 2;
  uint16_t versionBuild = 19;
  uint32_t interfaceVersion = 0x40004;
  bool answersDeviceNumber = true;
  uint32_t deviceNumber = 0;
  bool featureProbeSupported = true;
};

// Lock owners besides handle ids.
inline constexpr uint64_t LOCK_FREE = 0;
inline constexpr uint64_t LOCK_OTHER_PROGRAM = ~uint64_t{0};

// What of a request's reply reaches the caller: at most `maxBytes` (what is not
// handed out of a pipe or FIFO stays there), or nothing at all when `lost` (the
// request still takes its whole effect).
struct ReplyHandling {
  uint32_t maxBytes = std::numeric_limits<uint32_t>::max();
  bool lost = false;
};

class SimDriver {
 public:
  SimDriver(const DriverConfig& config, UsbController& controller, HostInterface& host);

  // One request on an open handle of this card: 0 or a Windows error number.
  // `bytesReturned` is always set.
  uint32_t Request(uint64_t handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                   uint32_t outSize, uint32_t& bytesReturned, const ReplyHandling& reply = {});
  // A handle went away: a lock it held is free again.
  void HandleClosed(uint64_t handle);

  // Whether a request of `code` with this in buffer goes on to the processor's
  // host interface: a bulk write on pipe 0, an exchange, a host-register write,
  // an interrupt vector (each where this driver offers it).
  bool ReachesHostInterface(uint32_t code, const void* in, uint32_t inSize) const;
  // Whether a request of `code` is a USB round trip to the card (pipes, the
  // exchange, the host registers), as opposed to one the driver answers itself.
  bool CrossesBus(uint32_t code) const;

  uint32_t DriverVersion() const;
  bool OffersExchange() const;
  bool OffersHostRegisters() const;

  uint64_t LockOwner() const { return lockOwner_; }
  // Another program's handle takes the lock; false while one of ours holds it.
  bool HoldLockForOtherProgram();
  void ReleaseLockOfOtherProgram();

  DriverFifo& Ep6Fifo() { return ep6_; }
  DriverFifo& Ep4Fifo() { return ep4_; }
  const DriverFifo& Ep6Fifo() const { return ep6_; }
  const DriverFifo& Ep4Fifo() const { return ep4_; }

  // The acquisition whose scans feed the EP6 FIFO (not owned; nullptr: none).
  void ConnectStream(Acquisition* acquisition);
  // Moves the words handed over up to now into the EP6 FIFO; runs before every request.
  void PullStream();

  // The device was removed and has come back: lock free, FIFOs gone.
  void PowerCycle();

 private:
  struct Call;

  uint32_t Dispatch(uint64_t handle, uint32_t code, Call& call);
  uint32_t Exchange(Call& call);
  uint32_t BulkRead(Call& call);
  uint32_t BulkWrite(Call& call);
  uint32_t PipeControl(uint32_t code, Call& call);
  uint32_t FifoRead(DriverFifo& fifo, Call& call);
  uint32_t SetBlockSize(DriverFifo& fifo, Call& call);
  uint32_t DeviceLock(uint64_t handle, Call& call);
  uint32_t GetParameter(Call& call);
  uint32_t ReadHostRegister(Call& call);
  uint32_t WriteHostRegister(Call& call);
  uint32_t SetInterruptVector(Call& call);

  DriverConfig config_;
  UsbController& controller_;
  HostInterface& host_;
  uint64_t lockOwner_ = LOCK_FREE;
  DriverFifo ep6_;
  DriverFifo ep4_;

  Acquisition* stream_ = nullptr;
  uint64_t streamRun_ = 0;   // the acquisition's run the cursor belongs to
  uint64_t nextWord_ = 0;    // the first word of that run not looked at yet
  std::vector<uint32_t> streamWords_;
  std::vector<uint8_t> exchangeReply_;
  std::vector<uint32_t> fifoValues_;
};

}  // namespace simcard
