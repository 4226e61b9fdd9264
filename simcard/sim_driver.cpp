/*
 * Answers the I/O control requests of one card's handles. Request first moves the acquisition
 * words that have come due into the EP6 FIFO, then Dispatch checks the buffers and serves the
 * code, either from the driver's own state (lock, FIFOs, settings) or through the USB controller
 * and the host interface. A Call carries the caller's buffers through the handlers and works out
 * how much of a reply reaches them. PullStream keeps a cursor into the acquisition's current run,
 * so a word is delivered or dropped once and not offered again.
 */
#include "simcard/sim_driver.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/win_errors.h"
#include "simcard/byte_order.h"
#include "simcard/driver_protocol.h"

namespace simcard {

using platform::ERROR_INVALID_FUNCTION;
using platform::ERROR_INVALID_PARAMETER;
using platform::ERROR_NO_SYSTEM_RESOURCES;
using platform::ERROR_SUCCESS;

// The caller's buffers of one request, and what of its reply reaches them.
struct SimDriver::Call {
  const uint8_t* in;
  uint32_t inSize;
  uint8_t* out;
  uint32_t outSize;
  // Refers to the count of Request's caller, so a handler that fails before replying leaves the 0
  // that Request put there.
  uint32_t& bytesReturned;
  ReplyHandling reply;

  bool InHas(uint32_t bytes) const { return in != nullptr && inSize >= bytes; }
  // Zero bytes need no buffer, so OutHas(outSize) accepts a null pointer with size 0 and refuses
  // one that claims a size.
  bool OutHas(uint32_t bytes) const { return bytes == 0 || (out != nullptr && outSize >= bytes); }
  // Does no check of its own, so InHas must have covered 4 * index + 4 bytes first: 4 for word 0,
  // 8 for word 1.
  uint32_t InWord(uint32_t index) const { return LoadLe32(in + 4 * index); }

  // Reply bytes the request takes from where they wait (pipe, FIFO): all the
  // out buffer asks for when the reply is lost, else what is let through.
  uint32_t ReplyRoom() const { return reply.lost ? outSize : std::min(outSize, reply.maxBytes); }
  // Where they go: nowhere when the reply is lost.
  uint8_t* ReplyTarget() const { return reply.lost ? nullptr : out; }
  void Handed(size_t bytes) { bytesReturned = reply.lost ? 0 : static_cast<uint32_t>(bytes); }
  // A reply made by the request itself.
  void Reply(const uint8_t* bytes, size_t size) {
    // Cuts the reply to the smaller of the out buffer and the let-through limit: a 4-byte word
    // with maxBytes of 2 writes its two low bytes and reports 2.
    const size_t n = std::min<size_t>(size, ReplyRoom());
    if (ReplyTarget() != nullptr && n > 0) std::memcpy(out, bytes, n);
    Handed(n);
  }
  void ReplyWord(uint32_t word) {
    uint8_t bytes[4];
    StoreLe32(bytes, word);
    Reply(bytes, sizeof bytes);
  }
};

SimDriver::SimDriver(const DriverConfig& config, UsbController& controller, HostInterface& host)
    : config_(config), controller_(controller), host_(host) {}

// Packs the three parts so that versions compare as plain numbers; 6, 2 and 19 give 0x060213.
uint32_t SimDriver::DriverVersion() const {
  return DriverVersionNumber(config_.versionMajor, config_.versionMinor, config_.versionBuild);
}

bool SimDriver::OffersExchange() const { return DriverVersion() >= DRIVER_VERSION_EXCHANGE; }

bool SimDriver::OffersHostRegisters() const {
  return DriverVersion() >= DRIVER_VERSION_HOST_REGISTERS ||
         config_.interfaceVersion >= INTERFACE_VERSION_HOST_REGISTERS;
}

uint32_t SimDriver::Request(uint64_t handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                            uint32_t outSize, uint32_t& bytesReturned, const ReplyHandling& reply) {
  bytesReturned = 0;
  // What the reader took in since the last request, under the settings of then.
  PullStream();
  Call call{static_cast<const uint8_t*>(in), inSize, static_cast<uint8_t*>(out), outSize, bytesReturned, reply};
  return Dispatch(handle, code, call);
}

// Looks only at the code and, for a bulk write, at the pipe number in the first input word. It
// runs nothing and does not check the remaining arguments, so Dispatch can still refuse a request
// for which this returns true.
bool SimDriver::ReachesHostInterface(uint32_t code, const void* in, uint32_t inSize) const {
  switch (code) {
    case IOCTL_RQ4_BULK_WRITE:
      return in != nullptr && inSize >= 4 && LoadLe32(static_cast<const uint8_t*>(in)) == PIPE_COMMAND;
    case IOCTL_RQ4_EXCHANGE:
      return OffersExchange();
    case IOCTL_RQ4_WRITE_HOST_REG:
    case IOCTL_RQ4_SET_INTERRUPT_VECTOR:
      return OffersHostRegisters();
    default:
      return false;
  }
}

// FIFO and lock requests are served from the driver's memory and fall to the default. A code the
// driver version does not offer does not cross either, since its handler refuses it before
// touching the card.
bool SimDriver::CrossesBus(uint32_t code) const {
  switch (code) {
    case IOCTL_RQ4_BULK_WRITE:
    case IOCTL_RQ4_BULK_READ:
      return true;
    case IOCTL_RQ4_EXCHANGE:
      return OffersExchange();
    case IOCTL_RQ4_READ_HOST_REG:
    case IOCTL_RQ4_WRITE_HOST_REG:
    case IOCTL_RQ4_SET_INTERRUPT_VECTOR:
      return OffersHostRegisters();
    default:
      return false;
  }
}

// Puts the cursor at what has been converted by now, so words made before the connection are not
// delivered later. The acquisition must stay alive until another one or nullptr is connected.
void SimDriver::ConnectStream(Acquisition* acquisition) {
  stream_ = acquisition;
  streamRun_ = acquisition != nullptr ? acquisition->RunNumber() : 0;
  nextWord_ = acquisition != nullptr ? acquisition->WordsProducedBy(platform::MonotonicNanoseconds()) : 0;
}

void SimDriver::PullStream() {
  if (stream_ == nullptr || stream_->RunNumber() == 0) return;
  // A new run counts its words from 0 again, so a cursor left by the old run would hide its first
  // words.
  if (stream_->RunNumber() != streamRun_) {
    streamRun_ = stream_->RunNumber();
    nextWord_ = 0;
  }
  if (!stream_->Running() && nextWord_ >= stream_->WordsOfRun()) return;  // the run has nothing more
  const StreamState& usb = controller_.Stream();
  StreamLink link;
  link.packetValues = stream_->PacketSize();
  link.blockValues = ep6_.Settings().blockSize;
  link.timerPeriodNs = usb.timerSet ? TimerPeriodNs(usb.timerReload) : 0;
  const uint64_t delivered = WordsDeliveredBy(*stream_, link, platform::MonotonicNanoseconds());
  // The computed count can be behind the cursor, for example right after ConnectStream, which
  // counts all converted words and not only those handed over in whole blocks. Such a pull leaves
  // the cursor alone.
  if (delivered <= nextWord_) return;
  // Words handed over while the reader or the controller is off are passed over for good; starting
  // later continues with the words after them.
  if (!ep6_.Accepting() || !usb.started) {
    nextWord_ = delivered;
    return;
  }
  // Only the words that fit are converted: the first one that does not fit
  // stops the reader, and no word after it can be delivered any more.
  const uint64_t waiting = delivered - nextWord_;
  // With the cursor at 1000, 1600 delivered and room for 400, the FIFO gets words 1000 to 1399, is
  // marked overflowed, and the cursor goes to 1600; the other 200 are lost.
  const uint64_t fitting = std::min<uint64_t>(waiting, ep6_.Room());
  // The vector is a member so that its storage serves the next pull; AppendWords adds at the end,
  // so it is emptied first.
  streamWords_.clear();
  stream_->AppendWords(nextWord_, fitting, streamWords_);
  ep6_.Push(streamWords_.data(), streamWords_.size());
  nextWord_ += fitting;
  if (fitting < waiting) {
    ep6_.Overflow();
    nextWord_ = delivered;
  }
}

uint32_t SimDriver::Dispatch(uint64_t handle, uint32_t code, Call& call) {
  // Requests that only check one input word and keep a setting.
  auto withWord = [&](auto apply) -> uint32_t {
    if (!call.InHas(4)) return ERROR_INVALID_PARAMETER;
    return apply(call.InWord(0));
  };
  auto allocate = [](DriverFifo& fifo) {
    return [&fifo](uint32_t values) {
      if (values == 0) return ERROR_INVALID_PARAMETER;
      // The driver's pool allocation fails; the FIFO stays as it was.
      if (values > FIFO_MAX_VALUES) return ERROR_NO_SYSTEM_RESOURCES;
      fifo.Allocate(values);
      return ERROR_SUCCESS;
    };
  };
  auto setting = [](DriverFifo& fifo, void (DriverFifo::*set)(uint32_t)) {
    return [&fifo, set](uint32_t value) {
      (fifo.*set)(value);
      return ERROR_SUCCESS;
    };
  };

  switch (code) {
    case IOCTL_RQ4_RESET_PIPE:
    case IOCTL_RQ4_ABORT_PIPE:
      return PipeControl(code, call);
    case IOCTL_RQ4_EXCHANGE:
      return Exchange(call);
    case IOCTL_RQ4_BULK_READ:
      return BulkRead(call);
    case IOCTL_RQ4_BULK_WRITE:
      return BulkWrite(call);
    case IOCTL_RQ4_GET_DRIVER_VERSION: {
      // The six bytes are three little-endian 16-bit parts in the order major, minor, build: 6, 2
      // and 19 go out as 06 00 02 00 13 00.
      if (!call.OutHas(6)) return ERROR_INVALID_PARAMETER;
      uint8_t version[6];
      StoreLe16(version, config_.versionMajor);
      StoreLe16(version + 2, config_.versionMinor);
      StoreLe16(version + 4, config_.versionBuild);
      call.Reply(version, sizeof version);
      return ERROR_SUCCESS;
    }
    case IOCTL_RQ4_GET_INTERFACE_VERSION:
      if (!call.OutHas(4)) return ERROR_INVALID_PARAMETER;
      call.ReplyWord(config_.interfaceVersion);
      return ERROR_SUCCESS;
    case IOCTL_RQ4_GET_PARAMETER:
      return GetParameter(call);
    case IOCTL_RQ4_DEVICE_LOCK:
      return DeviceLock(handle, call);

    case IOCTL_RQ4_EP6_FIFO_INIT:
      return withWord(allocate(ep6_));
    case IOCTL_RQ4_EP6_FIFO_DEINIT:
      ep6_.Release();
      return ERROR_SUCCESS;
    case IOCTL_RQ4_EP6_FIFO_RESET:
      ep6_.Reset();
      return ERROR_SUCCESS;
    case IOCTL_RQ4_EP6_FIFO_READ:
      return FifoRead(ep6_, call);
    case IOCTL_RQ4_EP6_FIFO_STATUS:
      if (!call.OutHas(4)) return ERROR_INVALID_PARAMETER;
      call.ReplyWord(ep6_.StatusWord());
      return ERROR_SUCCESS;
    case IOCTL_RQ4_EP6_OPTION:
      return withWord(setting(ep6_, &DriverFifo::SetOption));
    case IOCTL_RQ4_EP6_START:
      ep6_.Start();
      return ERROR_SUCCESS;
    case IOCTL_RQ4_EP6_STOP:
      ep6_.Stop();
      return ERROR_SUCCESS;
    case IOCTL_RQ4_EP6_SET_BLOCK_SIZE:
      return SetBlockSize(ep6_, call);
    case IOCTL_RQ4_EP6_SET_FRAME_SIZE:
      return withWord(setting(ep6_, &DriverFifo::SetFrameSize));

    case IOCTL_RQ4_EP4_FIFO_ALLOC:
      return withWord(allocate(ep4_));
    case IOCTL_RQ4_EP4_OPTION:
      return withWord(setting(ep4_, &DriverFifo::SetOption));
    case IOCTL_RQ4_EP4_SET_BLOCK_SIZE:
      return SetBlockSize(ep4_, call);
    case IOCTL_RQ4_EP4_SET_FRAME_SIZE:
      return withWord(setting(ep4_, &DriverFifo::SetFrameSize));

    case IOCTL_RQ4_READ_HOST_REG:
      return ReadHostRegister(call);
    case IOCTL_RQ4_WRITE_HOST_REG:
      return WriteHostRegister(call);
    case IOCTL_RQ4_SET_INTERRUPT_VECTOR:
      return SetInterruptVector(call);
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

uint32_t SimDriver::PipeControl(uint32_t code, Call& call) {
  if (!call.InHas(4)) return ERROR_INVALID_PARAMETER;
  const uint32_t pipe = call.InWord(0);
  if (pipe > PIPE_LAST) return ERROR_INVALID_PARAMETER;
  // Aborting the reply pipe cancels what waits on it.
  if (code == IOCTL_RQ4_ABORT_PIPE && pipe == PIPE_REPLY) controller_.DropReplies();
  return ERROR_SUCCESS;
}

// Runs a command packet and returns its reply in the same request, bypassing the reply pipe:
// replies waiting there for BulkRead stay in place.
uint32_t SimDriver::Exchange(Call& call) {
  if (!OffersExchange()) return ERROR_INVALID_FUNCTION;
  if (!call.InHas(1) || call.inSize > EXCHANGE_MAX_PACKET || !call.OutHas(call.outSize)) {
    return ERROR_INVALID_PARAMETER;
  }
  // Execute appends to the vector, so the last exchange's bytes must go first.
  exchangeReply_.clear();
  const uint32_t error = controller_.Execute(call.in, call.inSize, exchangeReply_);
  if (error != ERROR_SUCCESS) return error;
  // What does not fit into the out buffer is lost.
  call.Reply(exchangeReply_.data(), exchangeReply_.size());
  return ERROR_SUCCESS;
}

uint32_t SimDriver::BulkRead(Call& call) {
  if (!call.InHas(4) || !call.OutHas(call.outSize)) return ERROR_INVALID_PARAMETER;
  // Pipe 1 is the only pipe the host reads with a bulk transfer.
  if (call.InWord(0) != PIPE_REPLY) return ERROR_INVALID_PARAMETER;
  // Takes no more than the room from the pipe, and the rest waits for the next read. With nothing
  // waiting the request succeeds at once with 0 bytes.
  call.Handed(controller_.ReadReplyPipe(call.ReplyTarget(), call.ReplyRoom()));
  return ERROR_SUCCESS;
}

// The in buffer holds only the pipe number. The reply to a command packet is queued in the
// controller until BulkRead fetches it.
uint32_t SimDriver::BulkWrite(Call& call) {
  // The data to send travels in the out buffer.
  if (!call.InHas(4) || call.out == nullptr || call.outSize == 0 || call.outSize > BULK_WRITE_MAX_BYTES) {
    return ERROR_INVALID_PARAMETER;
  }
  switch (call.InWord(0)) {
    case PIPE_COMMAND:
      return controller_.WriteCommandPipe(call.out, call.outSize);
    case PIPE_DA:
      controller_.WriteDaPipe(call.out, call.outSize);
      return ERROR_SUCCESS;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

uint32_t SimDriver::FifoRead(DriverFifo& fifo, Call& call) {
  if (!call.InHas(4)) return ERROR_INVALID_PARAMETER;
  const uint32_t wanted = call.InWord(0);
  // The limit is tested before the multiplication: a count of 0x40000001 would wrap 4 * wanted to
  // 4 and pass with a 4-byte buffer.
  if (wanted > FIFO_READ_MAX_VALUES || !call.OutHas(4 * wanted)) return ERROR_INVALID_PARAMETER;
  // Whole values only; what is not taken stays in the FIFO.
  const uint32_t taken = std::min(wanted, call.ReplyRoom() / 4);
  fifoValues_.resize(taken);
  const size_t got = fifo.Read(fifoValues_.data(), taken);
  // A lost reply still takes its values out of the FIFO; they are just not stored.
  if (uint8_t* target = call.ReplyTarget()) {
    for (size_t i = 0; i < got; ++i) StoreLe32(target + 4 * i, fifoValues_[i]);
  }
  call.Handed(4 * got);
  return ERROR_SUCCESS;
}

uint32_t SimDriver::SetBlockSize(DriverFifo& fifo, Call& call) {
  if (!call.InHas(4)) return ERROR_INVALID_PARAMETER;
  const uint32_t size = call.InWord(0);
  const uint32_t limit = controller_.HighSpeed() ? BLOCK_SIZE_MAX_HIGH_SPEED : BLOCK_SIZE_MAX_FULL_SPEED;
  if (size == 0 || size > limit) return ERROR_INVALID_PARAMETER;
  fifo.SetBlockSize(size);
  return ERROR_SUCCESS;
}

// The owner is a handle id, so two handles of one program exclude each other. Acquiring again by
// the holder is granted without counting, and one release is enough to free the lock.
uint32_t SimDriver::DeviceLock(uint64_t handle, Call& call) {
  if (!call.InHas(4) || !call.OutHas(4)) return ERROR_INVALID_PARAMETER;
  switch (call.InWord(0)) {
    case LOCK_ACQUIRE:
      if (lockOwner_ != LOCK_FREE && lockOwner_ != handle) {
        // A held lock is no request error: the call succeeds and the reply word tells the outcome.
        call.ReplyWord(LOCK_REPLY_HELD_ELSEWHERE);
      } else {
        lockOwner_ = handle;
        call.ReplyWord(LOCK_REPLY_GRANTED);
      }
      return ERROR_SUCCESS;
    case LOCK_RELEASE:
      // Only the holder's release frees the lock; the reply is 0 either way.
      if (lockOwner_ == handle) lockOwner_ = LOCK_FREE;
      call.ReplyWord(0);
      return ERROR_SUCCESS;
    case LOCK_QUERY:
      // Answers 1 only to the holder; a lock held elsewhere and a free lock both read as 0.
      call.ReplyWord(lockOwner_ == handle ? 1 : 0);
      return ERROR_SUCCESS;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

uint32_t SimDriver::GetParameter(Call& call) {
  // An unsupported selector gives 87, which callers take as transient.
  if (!call.InHas(4) || !call.OutHas(4)) return ERROR_INVALID_PARAMETER;
  switch (call.InWord(0)) {
    case PARAM_FEATURE_PROBE:
      if (!config_.featureProbeSupported) return ERROR_INVALID_PARAMETER;
      call.ReplyWord(1);
      return ERROR_SUCCESS;
    case PARAM_DEVICE_NUMBER:
      if (!config_.answersDeviceNumber) return ERROR_INVALID_PARAMETER;
      call.ReplyWord(config_.deviceNumber);
      return ERROR_SUCCESS;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

uint32_t SimDriver::ReadHostRegister(Call& call) {
  if (!OffersHostRegisters()) return ERROR_INVALID_FUNCTION;
  if (!call.InHas(4) || !call.OutHas(4)) return ERROR_INVALID_PARAMETER;
  const uint32_t reg = call.InWord(0);
  if (!HostInterface::IsRegister(reg)) return ERROR_INVALID_PARAMETER;
  call.ReplyWord(host_.ReadRegister(static_cast<uint8_t>(reg)));
  return ERROR_SUCCESS;
}

uint32_t SimDriver::WriteHostRegister(Call& call) {
  if (!OffersHostRegisters()) return ERROR_INVALID_FUNCTION;
  if (!call.InHas(8)) return ERROR_INVALID_PARAMETER;
  const uint32_t reg = call.InWord(0);
  const uint32_t value = call.InWord(1);
  // A value above 0xFF is refused, not cut: 0x1FF would otherwise be written as 0xFF.
  if (!HostInterface::IsRegister(reg) || value > 0xFF) return ERROR_INVALID_PARAMETER;
  host_.WriteRegister(static_cast<uint8_t>(reg), static_cast<uint8_t>(value));
  return ERROR_SUCCESS;
}

uint32_t SimDriver::SetInterruptVector(Call& call) {
  if (!OffersHostRegisters()) return ERROR_INVALID_FUNCTION;
  if (!call.InHas(4)) return ERROR_INVALID_PARAMETER;
  // The driver sets the start bit itself.
  const uint8_t vector = static_cast<uint8_t>(call.InWord(0) & HOST_VECTOR_BITS);
  host_.WriteRegister(HOST_REG_VECTOR, static_cast<uint8_t>(vector | HOST_COMMAND_START));
  return ERROR_SUCCESS;
}

void SimDriver::HandleClosed(uint64_t handle) {
  if (lockOwner_ == handle) lockOwner_ = LOCK_FREE;
}

bool SimDriver::HoldLockForOtherProgram() {
  if (lockOwner_ != LOCK_FREE && lockOwner_ != LOCK_OTHER_PROGRAM) return false;
  lockOwner_ = LOCK_OTHER_PROGRAM;
  return true;
}

void SimDriver::ReleaseLockOfOtherProgram() {
  if (lockOwner_ == LOCK_OTHER_PROGRAM) lockOwner_ = LOCK_FREE;
}

void SimDriver::PowerCycle() {
  lockOwner_ = LOCK_FREE;
  ep6_.Release();
  ep4_.Release();
  // Reconnecting the same stream moves the cursor to the present, so words converted before the
  // power cycle do not turn up in a FIFO allocated afterwards.
  ConnectStream(stream_);
}

}  // namespace simcard
