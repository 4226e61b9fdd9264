/*
 * Plays the card's USB controller: it takes command packets apart and runs them on the host
 * interface. Execute is the single way in for command packets, from the driver's exchange as well
 * as from the command pipe; Parse checks the whole packet first and Run then performs the steps in
 * packet order. WriteCommandPipe queues the reply bytes for ReadReplyPipe, while an exchange hands
 * them straight back. Commands that concern streaming only record settings in the stream state,
 * which the driver reads when it works out what to deliver.
 */
#include "simcard/usb_controller.h"

#include <algorithm>

#include "platform/win_errors.h"

namespace simcard {

namespace {
constexpr uint8_t WORD_REGISTER = HOST_REG_DATA;  // word commands name the data register
constexpr size_t BYTES_PER_READ_WORD = 4;

uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
}  // namespace

UsbController::UsbController(HostInterface& host, bool highSpeed, std::array<uint8_t, 3> firmware)
    : host_(host), highSpeed_(highSpeed), firmware_(firmware) {}

// Commands follow each other without separators. Inside a packet of more than
// one command every element opens with a 4-byte header, so the register write
// takes 4 bytes there (the last one 0); a packet of exactly 3 bytes is the plain
// register write. A write-words packet of exactly 7 bytes with a count of 1
// carries its word as 3 bytes. The reply's size is known before anything runs.
bool UsbController::Parse(const uint8_t* packet, size_t size, Parsed& parsed) {
  parsed.steps.clear();
  parsed.replyBytes = 0;
  if (packet == nullptr || size == 0) return false;
  size_t p = 0;
  while (p < size) {
    Step step;
    step.command = packet[p];
    step.offset = p;
    const size_t left = size - p;
    size_t length = 0;
    switch (step.command) {
      case FX2_CMD_WRITE_HOST_REG:
        if (size == 3 && p == 0) {
          length = 3;
        } else {
          length = 4;
          if (left < 4 || packet[p + 3] != 0) return false;
        }
        step.reg = packet[p + 1];
        step.value = packet[p + 2];
        if (!HostInterface::IsRegister(step.reg)) return false;
        break;
      case FX2_CMD_READ_HOST_REG:
        length = 2;
        if (left < length) return false;
        step.reg = packet[p + 1];
        if (!HostInterface::IsRegister(step.reg)) return false;
        parsed.replyBytes += 1;
        break;
      case FX2_CMD_WRITE_WORDS:
      case FX2_CMD_READ_WORDS:
        if (left < 4 || packet[p + 1] != WORD_REGISTER) return false;
        step.reg = packet[p + 1];
        step.count = BigEndian16(packet + p + 2);
        length = 4;
        if (step.command == FX2_CMD_WRITE_WORDS) {
          if (size == 7 && p == 0 && step.count == 1) step.bytesPerWord = 3;
          // A count of 1 in a 7-byte packet gives 4 + 3 = 7 bytes; the check below refuses a
          // packet whose count claims more words than it carries.
          length += step.bytesPerWord * step.count;
          if (left < length) return false;
        } else {
          // A 4-byte command can ask for 65535 words, which is 262140 reply bytes, so the total is
          // added up here for Execute to judge before anything runs.
          parsed.replyBytes += BYTES_PER_READ_WORD * step.count;
        }
        break;
      case FX2_CMD_GET_VERSION:
        length = 1;
        parsed.replyBytes += std::tuple_size_v<decltype(firmware_)>;
        break;
      case FX2_CMD_GET_SPEED:
        length = 1;
        parsed.replyBytes += 1;
        break;
      case FX2_CMD_START_AD:
      case FX2_CMD_STOP_AD:
        length = 1;
        break;
      case FX2_CMD_SET_PACKET_SIZE:
        length = 6;
        if (left < length) return false;
        break;
      case FX2_CMD_SET_TIMER:
        length = 3;
        if (left < length) return false;
        break;
      default:
        // A refused packet leaves the steps found so far in parsed, so the caller must drop them
        // when Parse returns false.
        return false;
    }
    parsed.steps.push_back(step);
    p += length;
  }
  return true;
}

// Parses into a local result, so asking about a packet neither runs it nor disturbs parsed_. Only
// the first started vector is reported.
std::optional<uint8_t> UsbController::StartedHostCommand(const uint8_t* packet, size_t size) {
  Parsed parsed;
  if (!Parse(packet, size, parsed)) return std::nullopt;
  for (const Step& step : parsed.steps) {
    if (step.command == FX2_CMD_WRITE_HOST_REG && step.reg == HOST_REG_VECTOR &&
        (step.value & HOST_COMMAND_START) != 0) {
      return static_cast<uint8_t>(step.value & HOST_VECTOR_BITS);
    }
  }
  return std::nullopt;
}

// Reads the arguments without length checks, since Parse has already refused packets that are too
// short for their steps.
void UsbController::Run(const Step& step, const uint8_t* packet, std::vector<uint8_t>& reply) {
  const uint8_t* args = packet + step.offset + 1;
  switch (step.command) {
    case FX2_CMD_WRITE_HOST_REG:
      host_.WriteRegister(step.reg, step.value);
      break;
    case FX2_CMD_READ_HOST_REG:
      reply.push_back(host_.ReadRegister(step.reg));
      break;
    case FX2_CMD_WRITE_WORDS: {
      const uint8_t* w = packet + step.offset + 4;
      for (uint16_t i = 0; i < step.count; ++i, w += step.bytesPerWord) {
        uint32_t word = 0;
        // The first byte is the lowest: 11 22 33 becomes 0x332211, and a 3-byte word leaves the
        // top byte 0.
        for (size_t b = 0; b < step.bytesPerWord; ++b) word |= static_cast<uint32_t>(w[b]) << (8 * b);
        host_.WriteWord(word);
      }
      break;
    }
    case FX2_CMD_READ_WORDS:
      for (uint16_t i = 0; i < step.count; ++i) {
        const uint32_t word = host_.ReadWord();
        for (size_t b = 0; b < BYTES_PER_READ_WORD; ++b) reply.push_back(static_cast<uint8_t>(word >> (8 * b)));
      }
      break;
    case FX2_CMD_GET_VERSION:
      reply.insert(reply.end(), firmware_.begin(), firmware_.end());
      break;
    case FX2_CMD_SET_PACKET_SIZE:
      stream_.packetSizeSet = true;
      stream_.packetSize = BigEndian16(args);
      stream_.packetSizeRepeat = BigEndian16(args + 2);
      stream_.packetFlag = args[4];
      break;
    case FX2_CMD_START_AD:
      stream_.started = true;
      break;
    case FX2_CMD_SET_TIMER:
      stream_.timerSet = true;
      stream_.timerReload = BigEndian16(args);
      break;
    case FX2_CMD_STOP_AD:
      stream_.started = false;
      break;
    case FX2_CMD_GET_SPEED:
      reply.push_back(highSpeed_ ? SPEED_HIGH : 0x00);
      break;
    default:
      break;  // Parse lets no other command through
  }
}

uint32_t UsbController::Execute(const uint8_t* packet, size_t size, std::vector<uint8_t>& reply) {
  // Everything is checked before the log or the card is touched, so a refused packet has no effect
  // on either.
  if (!Parse(packet, size, parsed_) || parsed_.replyBytes > REPLY_LIMIT) return platform::ERROR_INVALID_PARAMETER;
  Log(packet, size);
  reply.reserve(reply.size() + parsed_.replyBytes);
  for (const Step& step : parsed_.steps) Run(step, packet, reply);
  return platform::ERROR_SUCCESS;
}

void UsbController::Log(const uint8_t* packet, size_t size) {
  // A full log hands its oldest packet's storage to the newest.
  if (log_.size() >= PACKET_LOG_LIMIT) {
    std::vector<uint8_t> reused = std::move(log_.front());
    // The old size has to come off before assign changes it.
    logBytes_ -= reused.size();
    log_.pop_front();
    reused.assign(packet, packet + size);
    log_.push_back(std::move(reused));
  } else {
    log_.emplace_back(packet, packet + size);
  }
  logBytes_ += size;
  // The byte limit can drop several packets for one large one, but the newest stays even when it
  // alone exceeds the limit.
  while (log_.size() > PACKET_LOG_LIMIT || (logBytes_ > PACKET_LOG_BYTES && log_.size() > 1)) {
    logBytes_ -= log_.front().size();
    log_.pop_front();
  }
}

void UsbController::ClearCommandPackets() {
  log_.clear();
  logBytes_ = 0;
}

uint32_t UsbController::WriteCommandPipe(const uint8_t* packet, size_t size) {
  reply_.clear();
  const uint32_t error = Execute(packet, size, reply_);
  if (error != platform::ERROR_SUCCESS) return error;
  // New bytes go behind replies not read yet, so replies are read in command order.
  replies_.insert(replies_.end(), reply_.begin(), reply_.end());
  while (replies_.size() > REPLY_LIMIT) replies_.pop_front();
  return platform::ERROR_SUCCESS;
}

size_t UsbController::ReadReplyPipe(uint8_t* out, size_t max) {
  const size_t n = std::min(max, replies_.size());
  // A null out still removes the bytes, which is how a lost reply is taken from the pipe.
  if (out != nullptr) std::copy_n(replies_.begin(), n, out);
  replies_.erase(replies_.begin(), replies_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

// Holds one packet: a new one replaces a packet that was not taken yet.
void UsbController::WriteDaPipe(const uint8_t* data, size_t size) { daPacket_.emplace(data, data + size); }

std::optional<std::vector<uint8_t>> UsbController::TakeDaPacket() {
  std::optional<std::vector<uint8_t>> packet = std::move(daPacket_);
  // Moving from an optional leaves it engaged, so without the reset a second take would return a
  // moved-from packet instead of none.
  daPacket_.reset();
  return packet;
}

// The log of command packets is kept; only the streaming state, the waiting replies and the DA
// packet go.
void UsbController::PowerCycle() {
  stream_ = StreamState{};
  replies_.clear();
  daPacket_.reset();
}

}  // namespace simcard
