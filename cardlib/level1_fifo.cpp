/*
 * Controls a card's data streaming over two routes: FIFO requests to the kernel driver and short
 * command packets to the USB controller. The driver's FIFO requests pass through FifoRequest,
 * whose Outcome the helpers reduce to 0, a byte count or CARD_ERROR. Block sizes are capped by the
 * USB speed, which is asked once per card and then taken from the shared library state. That state
 * also keeps a failure that EP6FifoRead met after it had already taken values: the next read
 * reports it, while init, deinit and reset drop it.
 */
#include "cardlib/level1_fifo.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "cardlib/adapter_usb.h"
#include "cardlib/checked_transfers.h"
#include "cardlib/dsp_requests.h"
#include "cardlib/fx2_protocol.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/level1.h"
#include "cardlib/library_state.h"
#include "cardlib/request_codes.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/last_error.h"
#include "platform/win_errors.h"

namespace cardlib {

namespace {

constexpr int32_t ADAPTER_DEBUG_TEXT_MAX = 1007;  // a buffer of 1008 with its terminating zero

// Timer reload = Round(count basis - multiplier / Hz x factor).
constexpr uint32_t TIMER_COUNT_BASIS = 0xFFFF;
constexpr int32_t TIMER_MULTIPLIER = 1000000;
constexpr long double TIMER_FACTOR = 2;

// The per-card tables differ in length: HighSpeedCache and ChunkSizes end at card 15, while
// PendingReadFailure also has a slot for card 16. Each index therefore needs the check that
// belongs to its table.
bool HasCacheEntry(int32_t Card) { return Card >= 0 && Card < CARD_TABLE_SIZE; }
bool HasAdapterSlot(int32_t Card) { return Card >= 0 && Card < ADAPTER_TABLE_SIZE; }

std::string AdapterPrefix(int32_t Card) { return "[ADAPTER" + std::to_string(Card) + "]"; }

// Numbers with decimals in debug lines. The separator is '.', which is the
// user's decimal separator here; to_chars does not depend on the C locale.
std::string FormatFixed(long double Value, int Decimals) {
  char text[128];
  std::to_chars_result result = std::to_chars(text, text + sizeof text, Value, std::chars_format::fixed, Decimals);
  // Fixed notation of a huge value can need more than 128 characters; the shortest form, with an
  // exponent where that is shorter, fits.
  if (result.ec != std::errc()) result = std::to_chars(text, text + sizeof text, Value);  // too long for fixed
  return std::string(text, result.ptr);
}

std::string HexUpper(uint32_t Value, int Width) {
  // Eight digits hold the largest 32-bit value, so this conversion cannot run out of room.
  // to_chars writes no terminating zero, which is why the text is built from the end pointer.
  char digits[8];
  const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, Value, 16);
  std::string text(digits, result.ptr);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c); });
  // to_chars drops leading zeros, so they are put back here: 0x3FB with Width 4 becomes 03FB. A
  // longer number is never cut.
  if (static_cast<int>(text.size()) < Width) text.insert(0, static_cast<size_t>(Width) - text.size(), '0');
  return text;
}

// Failed means that the request returned false, so the last error code belongs to it. Raised means
// that an exception ended it, and the last error may then stem from an earlier call. EP6FifoRead
// depends on this difference.
enum class Outcome { Done, Failed, Raised };

// One FIFO request. An exception from the device layer ends here as a failure.
Outcome FifoRequest(TUSBAdapter& Adapter, uint32_t Code, const void* In, uint32_t InSize, void* Out,
                    uint32_t OutSize, uint32_t& Returned) {
  Returned = 0;
  try {
    return Adapter.IoControl(Code, In, InSize, Out, OutSize, Returned) ? Outcome::Done : Outcome::Failed;
  } catch (...) {
    return Outcome::Raised;
  }
}

bool FifoRequestDone(TUSBAdapter& Adapter, uint32_t Code, const void* In, uint32_t InSize, uint32_t& Returned) {
  return FifoRequest(Adapter, Code, In, InSize, nullptr, 0, Returned) == Outcome::Done;
}

// A request with one 32-bit value as its in buffer: 0, or CARD_ERROR.
int32_t ValueRequest(int32_t Card, uint32_t Code, uint32_t Value) {
  TUSBAdapter* adapter = OpenAdapter(Card);
  if (adapter == nullptr) return CARD_ERROR;
  uint32_t returned = 0;
  return FifoRequestDone(*adapter, Code, &Value, sizeof Value, returned) ? 0 : CARD_ERROR;
}

// A request without buffers: 0, or CARD_ERROR.
int32_t PlainRequest(int32_t Card, uint32_t Code) {
  TUSBAdapter* adapter = OpenAdapter(Card);
  if (adapter == nullptr) return CARD_ERROR;
  uint32_t returned = 0;
  return FifoRequestDone(*adapter, Code, nullptr, 0, returned) ? 0 : CARD_ERROR;
}

// Init, deinit and reset pass the driver's bytes returned on, and write a line.
int32_t FifoLifecycleRequest(int32_t Card, uint32_t Code, const uint32_t* Value, const std::string& DoneLine,
                             const std::string& FailedLine) {
  TUSBAdapter* adapter = OpenAdapter(Card);
  if (adapter == nullptr) return CARD_ERROR;
  uint32_t returned = 0;
  // Without a value the request goes out with a null in buffer of size 0; sizeof does not evaluate
  // the pointer.
  const uint32_t inSize = Value != nullptr ? sizeof *Value : 0;
  if (!FifoRequestDone(*adapter, Code, Value, inSize, returned)) {
    platform::OutputDebugStringA(AdapterPrefix(Card) + FailedLine);
    return CARD_ERROR;
  }
  platform::OutputDebugStringA(AdapterPrefix(Card) + DoneLine);
  return static_cast<int32_t>(returned);
}

// A new or released FIFO has no earlier read failure to report.
void ForgetReadFailure(int32_t Card) {
  if (HasAdapterSlot(Card)) Library().PendingReadFailure[static_cast<size_t>(Card)] = 0;
}

// These codes turn a failed EP6 read into -1 instead of CARD_ERROR. Unlike CheckDeviceLost, which
// has its own list of codes, this test only shapes the result and does not close the adapter.
bool MeansDeviceGone(uint32_t Error) {
  switch (Error) {
    case platform::ERROR_INVALID_FUNCTION:
    case platform::ERROR_FILE_NOT_FOUND:
    case platform::ERROR_INVALID_HANDLE:
    case platform::ERROR_BAD_UNIT:
    case platform::ERROR_NOT_READY:
    case platform::ERROR_BAD_COMMAND:
    case platform::STATUS_UNSUCCESSFUL:
      return true;
    default:
      return false;
  }
}

// The first call for a card may send the speed question to the USB controller. A card without a
// cache entry counts as full speed and gets that cap.
uint32_t CappedBlockSize(int32_t Card, uint32_t Size) {
  const uint32_t cap = IsHighSpeed(Card) == 1 ? MAX_BLOCK_SIZE_HIGH_SPEED : MAX_BLOCK_SIZE_FULL_SPEED;
  return std::min(Size, cap);
}

void SendControllerPacket(int32_t Card, const uint8_t* Packet, int32_t Length) {
  BulkWrite(Card, PIPE_COMMAND, Packet, Length);  // the stream packets report nothing
}

}  // namespace

int32_t GetDriverVersion(int32_t Card) {
  const TUSBAdapter* adapter = OpenAdapter(Card);
  return adapter != nullptr ? static_cast<int32_t>(adapter->FDriverVersion) : 0;
}

// Answers 1 for high speed and 0 for full speed, for a card that is not open or for an index
// without a cache entry. Only the first question to an open card uses the pipes; its answer, the 0
// after a failed exchange included, stays in the cache.
int32_t IsHighSpeed(int32_t Card) {
  if (!HasCacheEntry(Card)) return 0;
  int32_t& cached = Library().HighSpeedCache[static_cast<size_t>(Card)];
  if (cached != SPEED_NOT_ASKED) return cached;
  // Not cached for a card that is not open: its answer would stick after it opens.
  if (!IsCardOpen(Card)) return 0;
  const uint8_t command = FX2_CMD_GET_SPEED;
  uint8_t reply = 0;  // a failed read leaves 0: full speed
  if (WriteReplyCommand(Card, &command, 1) == 0) ReadReplyBytes(Card, &reply, 1);
  // Runs only when the speed is really asked, so a chunk size set afterwards survives later calls,
  // which return from the cache above.
  Library().ChunkSizes[static_cast<size_t>(Card)] = DEFAULT_CHUNK_SIZE;
  // Only bit 7 counts: a reply of 0x80 gives 1, 0x7F gives 0.
  cached = (reply & 0x80) != 0 ? 1 : 0;
  return cached;
}

int32_t ReadFX2Version(int32_t Card, uint8_t& B0, uint8_t& B1, uint8_t& B2) {
  B0 = B1 = B2 = 0;
  if (!IsCardOpen(Card)) return -1;
  // Stays the result unless all three bytes arrive, so the caller sees either a whole version or
  // zeros with an error.
  int32_t result = ERR_TRANSFER_FAILED;
  int64_t frequency = 0;
  int64_t first = 0;
  platform::QueryPerformanceFrequency(frequency);
  platform::QueryPerformanceCounter(first);
  const uint8_t command = FX2_CMD_GET_VERSION;
  if (WriteReplyCommand(Card, &command, 1) != 0) return ERR_TRANSFER_FAILED;
  uint8_t version[3] = {0, 0, 0};
  // Only the whole version counts: a short reply is no version.
  if (ReadReplyBytes(Card, version, sizeof version) == static_cast<int32_t>(sizeof version)) {
    B0 = version[0];
    B1 = version[1];
    B2 = version[2];
    result = 0;
  }
  int64_t second = 0;
  platform::QueryPerformanceCounter(second);
  // Ticks become milliseconds: 30000 ticks at 10000000 per second give 3.000. The check on
  // frequency avoids a division by zero. The time covers both the command and its reply.
  const long double milliseconds =
      frequency > 0 ? static_cast<long double>(second - first) * 1000 / static_cast<long double>(frequency) : 0;
  platform::OutputDebugStringA("[USBWDS] Command Delay: " + FormatFixed(milliseconds, 3) + " ms");
  return result;
}

int32_t FX2_SetPacketSize(int32_t Card, int32_t Bytes, uint8_t Flag) {
  const uint8_t high = static_cast<uint8_t>(Bytes >> 8);
  const uint8_t low = static_cast<uint8_t>(Bytes);
  // The packet carries the size twice, high byte first: 512 (0x0200) travels as 02 00 02 00. Only
  // the low 16 bits of Bytes are sent.
  const uint8_t packet[6] = {FX2_CMD_SET_PACKET_SIZE, high, low, high, low, Flag};
  SendControllerPacket(Card, packet, sizeof packet);
  return 0;
}

int32_t FX2_StartAD(int32_t Card) {
  const uint8_t packet[1] = {FX2_CMD_START_AD};
  SendControllerPacket(Card, packet, sizeof packet);
  return 0;
}

int32_t FX2_StopAD(int32_t Card) {
  const uint8_t packet[1] = {FX2_CMD_STOP_AD};
  SendControllerPacket(Card, packet, sizeof packet);
  return 0;
}

int32_t FX2_SetFrequency(int32_t Card, int32_t Hz) {
  // Also keeps zero out of the division below.
  if (Hz <= 0) return CARD_ERROR;
  // Rounded half to even (the default rounding mode) in extended precision.
  const long double rounded =
      std::nearbyint(static_cast<long double>(TIMER_COUNT_BASIS) -
                     static_cast<long double>(TIMER_MULTIPLIER) / static_cast<long double>(Hz) * TIMER_FACTOR);
  // Below about 31 Hz the reload does not fit the 16-bit timer.
  if (rounded < 0) return CARD_ERROR;
  // For 1000 Hz: 65535 - 1000 x 2 = 63535, or 0xF82F, sent as F8 2F. 31 Hz gives 1019 and is the
  // lowest rate accepted; 30 Hz gives about -1132 and was refused above. High rates approach 65535
  // but cannot exceed it.
  const uint32_t reload = static_cast<uint32_t>(rounded) & 0xFFFF;
  const uint8_t packet[3] = {FX2_CMD_SET_TIMER, static_cast<uint8_t>(reload >> 8), static_cast<uint8_t>(reload)};
  SendControllerPacket(Card, packet, sizeof packet);
  platform::OutputDebugStringA(AdapterPrefix(Card) + " FX2-Frequenz: " + std::to_string(Hz) +
                               "   CountBasis: 0x" + HexUpper(TIMER_COUNT_BASIS, 4) +
                               "   Mult.: " + std::to_string(TIMER_MULTIPLIER) +
                               "   Faktor: " + FormatFixed(TIMER_FACTOR, 2) + "   Result: " +
                               std::to_string(reload) + " (0x" + HexUpper(reload, 4) + ")");
  return 0;
}

int32_t SetDSPPacketSize(int32_t Card, int32_t Words) {
  if (!IsCardOpen(Card)) return 0;
  if (LockCard(Card) == 1) return 0;  // another program is talking to the processor
  const uint32_t word = static_cast<uint32_t>(Words);
  int32_t replyCount = 0;
  // Sends one word and expects no reply words, hence the null buffer. The result is kept in a
  // variable so that the lock is released before returning, whether or not the request was
  // handled.
  const bool handled = DSP_CommandWithWord(Card, HC_AD, AD_PACKET_SIZE, &word, 1, nullptr, 0, replyCount);
  UnlockCard(Card);
  return handled ? 1 : 0;
}

int32_t EP6FifoInit(int32_t Card, int32_t Size) {
  ForgetReadFailure(Card);
  // The minimum is applied while the number is still signed; a Size of -1 would otherwise become
  // 4294967295 values.
  const uint32_t values = static_cast<uint32_t>(std::max(Size, MIN_FIFO_VALUES));
  return FifoLifecycleRequest(Card, IOCTL_RQ4_EP6_FIFO_INIT, &values, " ep6 fifo init with " + std::to_string(values),
                              " ep6 fifo init failed!!!");
}

int32_t EP6FifoDeinit(int32_t Card) {
  ForgetReadFailure(Card);
  return FifoLifecycleRequest(Card, IOCTL_RQ4_EP6_FIFO_DEINIT, nullptr, " ep6 fifo deinit",
                              " ep6 fifo deinit failed!!!");
}

int32_t EP6FifoReset(int32_t Card) {
  ForgetReadFailure(Card);
  return FifoLifecycleRequest(Card, IOCTL_RQ4_EP6_FIFO_RESET, nullptr, " ep6 fifo reset",
                              " ep6 fifo reset failed!!!");
}

// Returns the number of bytes read, which may be less than asked for, or a failure code. A null
// Buf or a count of 0 or less reads nothing and gives 0.
int32_t EP6FifoRead(int32_t Card, uint32_t* Buf, int32_t Values) {
  if (HasAdapterSlot(Card)) {
    int32_t& pending = Library().PendingReadFailure[static_cast<size_t>(Card)];
    // Reported once, even before the check for an open card, and cleared by the same step. Nothing
    // is read in this call, so Buf stays untouched.
    if (pending != 0) return std::exchange(pending, 0);
  }
  TUSBAdapter* adapter = OpenAdapter(Card);
  if (adapter == nullptr) return CARD_ERROR;

  // The result counts bytes, so at most this many values are read per call.
  int32_t remaining = Buf != nullptr ? std::clamp(Values, 0, std::numeric_limits<int32_t>::max() / 4) : 0;
  int32_t read = 0;
  while (remaining > 0) {
    const int32_t n = std::min(remaining, MAX_FIFO_READ_VALUES);
    const uint32_t wanted = static_cast<uint32_t>(n);
    uint32_t returned = 0;
    // Buf and read count 32-bit values while the out size counts bytes, hence the factor 4.
    const Outcome outcome = FifoRequest(*adapter, IOCTL_RQ4_EP6_FIFO_READ, &wanted, sizeof wanted, Buf + read,
                                        4 * wanted, returned);
    if (outcome != Outcome::Done) {
      // The last error must be fetched here, before another call can replace it, and only for
      // Failed.
      const int32_t failure =
          outcome == Outcome::Failed && MeansDeviceGone(platform::GetLastError()) ? -1 : CARD_ERROR;
      if (read == 0) return failure;
      // The values already taken out of the driver are the caller's; the
      // failure follows with the next call.
      Library().PendingReadFailure[static_cast<size_t>(Card)] = failure;
      break;
    }
    // Only whole values count, and no more than were asked for: 10 bytes returned make 2 values.
    const int32_t got = static_cast<int32_t>(std::min(returned / 4, wanted));
    // An empty reply ends the loop, a short one does not. With 10 values wanted and 24 bytes
    // returned, 6 are taken and 4 are asked for again; if nothing more comes, the result is 24.
    if (got == 0) break;
    remaining -= got;
    read += got;
  }
  return 4 * read;
}

int32_t EP6FifoStatus(int32_t Card, int32_t& Flag, void* /*Ignored*/, void* /*Ignored2*/) {
  Flag = 0;
  TUSBAdapter* adapter = OpenAdapter(Card);
  if (adapter == nullptr) return CARD_ERROR;
  uint32_t status = 0;
  uint32_t returned = 0;
  // A status word that did not come whole is no status.
  if (FifoRequest(*adapter, IOCTL_RQ4_EP6_FIFO_STATUS, nullptr, 0, &status, sizeof status, returned) !=
          Outcome::Done ||
      returned < sizeof status) {
    return CARD_ERROR;
  }
  // Bit 31 goes to Flag and the other 31 bits form the result, which is therefore never negative
  // on success: 0x80000010 gives Flag 1 and 16.
  Flag = static_cast<int32_t>(status >> 31);
  return static_cast<int32_t>(status & 0x7FFFFFFFu);
}

int32_t EP6FifoOption(int32_t Card, int32_t Value) {
  return ValueRequest(Card, IOCTL_RQ4_EP6_OPTION, static_cast<uint32_t>(Value));
}

int32_t EP6FifoStart(int32_t Card) { return PlainRequest(Card, IOCTL_RQ4_EP6_START); }

int32_t EP6FifoStop(int32_t Card) { return PlainRequest(Card, IOCTL_RQ4_EP6_STOP); }

int32_t EP6SetBlockSize(int32_t Card, uint32_t Size) {
  // Checked first so that a closed card gets no failure line in the debug output.
  if (!IsCardOpen(Card)) return CARD_ERROR;
  const uint32_t size = CappedBlockSize(Card, Size);
  if (ValueRequest(Card, IOCTL_RQ4_EP6_SET_BLOCK_SIZE, size) != 0) {
    platform::OutputDebugStringA(AdapterPrefix(Card) + " set ep6 blocksize: failed");
    return CARD_ERROR;
  }
  // A Size above the cap is lowered and still answers 0; this line shows the size really set.
  platform::OutputDebugStringA(AdapterPrefix(Card) + " ep6 blocksize: " + std::to_string(size));
  return 0;
}

int32_t EP6SetFrameSize(int32_t Card, int32_t Words) {
  return ValueRequest(Card, IOCTL_RQ4_EP6_SET_FRAME_SIZE, static_cast<uint32_t>(Words));
}

int32_t EP4FifoAlloc(int32_t Card, int32_t Size) {
  TUSBAdapter* adapter = OpenAdapter(Card);
  if (adapter == nullptr) return CARD_ERROR;
  const uint32_t values = static_cast<uint32_t>(std::max(Size, MIN_FIFO_VALUES));
  // Written before the request, so the line shows up even when the allocation then fails.
  AdapterDebugOut(Card, "Allokiere EP4-FIFO mit " + std::to_string(values) + " Werten");
  uint32_t returned = 0;
  if (!FifoRequestDone(*adapter, IOCTL_RQ4_EP4_FIFO_ALLOC, &values, sizeof values, returned)) return CARD_ERROR;
  return static_cast<int32_t>(returned);
}

int32_t EP4FifoOption(int32_t Card, int32_t Value) {
  return ValueRequest(Card, IOCTL_RQ4_EP4_OPTION, static_cast<uint32_t>(Value));
}

int32_t EP4SetBlockSize(int32_t Card, uint32_t Size) {
  if (!IsCardOpen(Card)) return CARD_ERROR;
  const uint32_t size = CappedBlockSize(Card, Size);
  AdapterDebugOut(Card, "Ändere Blockgröße EP4 auf " + std::to_string(size));
  return ValueRequest(Card, IOCTL_RQ4_EP4_SET_BLOCK_SIZE, size);
}

int32_t EP4SetFrameSize(int32_t Card, int32_t Words) {
  return ValueRequest(Card, IOCTL_RQ4_EP4_SET_FRAME_SIZE, static_cast<uint32_t>(Words));
}

int32_t AdapterDebugOut(int32_t Card, const std::string& Text) {
  if (!IsCardOpen(Card)) return CARD_ERROR;
  // The text ends at its first zero character, as a C string does.
  std::string line = Text.substr(0, Text.find('\0'));
  // The limit counts bytes, and a longer text loses its end: 1500 bytes become 1007.
  if (line.size() > static_cast<size_t>(ADAPTER_DEBUG_TEXT_MAX)) line.resize(ADAPTER_DEBUG_TEXT_MAX);
  platform::OutputDebugStringA(line);
  return 0;
}

}  // namespace cardlib
