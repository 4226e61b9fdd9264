/*
 * Drives a simulated card the way a host program does, through device requests on an open handle,
 * so tests can talk to its processor in whole commands. A command begins with Start, which writes
 * the vector; its parameters then follow through Write or WriteOne, and Read fetches the replies.
 * Boot, LoadBlock and BootAndStartKernel build on these steps to bring the processor from reset to
 * a running kernel. Combined instead packs a whole command into a single exchange. Failures are
 * reported as test failures, so helpers returning nothing stop at the first one while those
 * returning values go on.
 */
#include "processor_fixture.h"

#include <algorithm>
#include <stdexcept>

#include "platform/last_error.h"
#include "simcard/driver_protocol.h"
#include "simcard/host_interface.h"
#include "simcard/usb_controller.h"
#include "support/boot_program.h"
#include "support/ident_text.h"

namespace simtest {

using namespace simcard;

namespace {

// 4 header bytes and 15 words of 4 bytes make 64, the largest bulk packet at USB full speed.
constexpr uint32_t CHUNK = 15;

// The count goes high byte first, although the words behind it are little-endian.
std::vector<uint8_t> Header(uint8_t command, size_t count) {
  return {command, HOST_REG_DATA, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
}

void AppendWords(std::vector<uint8_t>& packet, const uint32_t* words, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const std::vector<uint8_t> b = LeBytes(words[i]);
    packet.insert(packet.end(), b.begin(), b.end());
  }
}

Reply Io(platform::DeviceHandle handle, uint32_t code, const std::vector<uint8_t>& in, uint32_t outSize) {
  Reply reply;
  // Bytes that the driver does not write stay 0xEE and show up in the comparison instead of
  // passing for zeros.
  reply.out.assign(outSize, 0xEE);
  platform::SetLastError(0);
  const bool ok =
      platform::DeviceIoControl(handle, code, in.empty() ? nullptr : in.data(), static_cast<uint32_t>(in.size()),
                                outSize == 0 ? nullptr : reply.out.data(), outSize, reply.bytes);
  reply.error = ok ? 0 : platform::GetLastError();
  return reply;
}

uint32_t BulkWrite(platform::DeviceHandle handle, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> in = LeBytes(PIPE_COMMAND);
  // A copy, because the data travels in the request's output buffer, which is not const.
  std::vector<uint8_t> buffer = data;
  uint32_t bytes = 0;
  platform::SetLastError(0);
  const bool ok = platform::DeviceIoControl(handle, IOCTL_RQ4_BULK_WRITE, in.data(), 4, buffer.data(),
                                            static_cast<uint32_t>(buffer.size()), bytes);
  return ok ? 0 : platform::GetLastError();
}

}  // namespace

const CardPreset& Preset(const std::string& name) {
  // An unknown name throws at once, so a misspelt preset does not run as some other card.
  const CardPreset* preset = FindCardPreset(name);
  if (preset == nullptr) throw std::invalid_argument("no preset " + name);
  return *preset;
}

const std::vector<uint32_t>& BootProgram() { return testsupport::BootProgramWords(); }

CardHost::CardHost(SimCard& card) : card_(card), handle_(platform::OpenDevice(card.InterfacePath())) {}

ProcessorTest::ProcessorTest(const std::string& preset)
    : CardHost(Plug(Preset(preset).config)), preset_(Preset(preset)) {}

void CardHost::Start(uint8_t vector) {
  // The 3-byte register write: every driver and controller takes it.
  ASSERT_EQ(BulkWrite(handle_, {FX2_CMD_WRITE_HOST_REG, HOST_REG_VECTOR, static_cast<uint8_t>((vector & 0x7F) | 0x80)}),
            0u);
}

// Splits the words into packets of at most 15: 32 words go as 15, 15 and 2. An empty list still
// sends one packet with a count of 0, as the loop tests at its end.
void CardHost::Write(const std::vector<uint32_t>& words) {
  size_t done = 0;
  do {
    const size_t n = std::min<size_t>(CHUNK, words.size() - done);
    std::vector<uint8_t> packet = Header(FX2_CMD_WRITE_WORDS, n);
    AppendWords(packet, words.data() + done, n);
    ASSERT_EQ(BulkWrite(handle_, packet), 0u);
    done += n;
  } while (done < words.size());
}

void CardHost::WriteOne(uint32_t word) {
  std::vector<uint8_t> packet = Header(FX2_CMD_WRITE_WORDS, 1);
  const std::vector<uint8_t> b = LeBytes(word);
  // Sends 3 bytes for a count of one word; the data register is 24 bits wide, so the missing top
  // byte carries nothing.
  packet.insert(packet.end(), b.begin(), b.begin() + 3);
  ASSERT_EQ(BulkWrite(handle_, packet), 0u);
}

// Each chunk needs its own read command before its bulk read. If a request fails, the loop still
// ends, as n words are added in any case, filled with 0xEE where nothing arrived.
std::vector<uint32_t> CardHost::Read(uint32_t count) {
  std::vector<uint32_t> words;
  while (words.size() < count) {
    const uint32_t n = std::min<uint32_t>(CHUNK, count - static_cast<uint32_t>(words.size()));
    EXPECT_EQ(BulkWrite(handle_, Header(FX2_CMD_READ_WORDS, n)), 0u);
    const Reply reply = Io(handle_, IOCTL_RQ4_BULK_READ, LeBytes(PIPE_REPLY), 4 * n);
    EXPECT_EQ(reply.bytes, 4 * n);
    for (uint32_t i = 0; i < n; ++i) words.push_back(reply.Word(i));
  }
  return words;
}

std::vector<uint32_t> CardHost::Combined(uint8_t vector, std::optional<uint32_t> command,
                                         const std::vector<uint32_t>& words, uint32_t replies) {
  // A fourth byte pads the register write, so each following part starts at a multiple of 4.
  // Nothing is split here: the parts share one packet, in the order start, command word,
  // parameters, read.
  std::vector<uint8_t> packet{FX2_CMD_WRITE_HOST_REG, HOST_REG_VECTOR, static_cast<uint8_t>((vector & 0x7F) | 0x80), 0};
  if (command) {
    std::vector<uint8_t> part = Header(FX2_CMD_WRITE_WORDS, 1);
    AppendWords(part, &*command, 1);
    packet.insert(packet.end(), part.begin(), part.end());
  }
  if (!words.empty()) {
    std::vector<uint8_t> part = Header(FX2_CMD_WRITE_WORDS, words.size());
    AppendWords(part, words.data(), words.size());
    packet.insert(packet.end(), part.begin(), part.end());
  }
  if (replies > 0) {
    const std::vector<uint8_t> part = Header(FX2_CMD_READ_WORDS, replies);
    packet.insert(packet.end(), part.begin(), part.end());
  }
  const Reply reply = Io(handle_, IOCTL_RQ4_EXCHANGE, packet, 4 * replies);
  EXPECT_EQ(reply.error, 0u);
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < replies; ++i) out.push_back(reply.Word(i));
  return out;
}

// Takes a word from the queue to find out, so a word that was waiting is lost to later reads.
bool CardHost::NothingWaits() { return Read(1) == std::vector<uint32_t>{WORD_NOT_PRODUCED}; }

void CardHost::SetControlRegister(uint8_t value) {
  ASSERT_EQ(BulkWrite(handle_, {FX2_CMD_WRITE_HOST_REG, HOST_REG_CONTROL, value}), 0u);
}

std::vector<uint32_t> CardHost::IdentText() {
  Start(HC_SYSTEM);
  WriteOne(SYS_IDENT_TEXT);
  std::vector<uint32_t> words = Read(1);
  // The first word is the text's length. A missing reply reads as 0x55000000, which exceeds the
  // limit, so no text is then requested. The result keeps the length in front.
  if (words[0] <= IDENT_TEXT_MAX_WORDS) {
    const std::vector<uint32_t> text = Read(words[0]);
    words.insert(words.end(), text.begin(), text.end());
  }
  return words;
}

void CardHost::Boot(const std::vector<uint32_t>& words) {
  Start(HC_BOOT);
  platform::Sleep(600);  // the library's waits
  Write(words);
}

void CardHost::LoadBlock(std::optional<uint32_t> code, uint32_t address, const std::vector<uint32_t>& words) {
  Start(HC_LOAD_BLOCK);
  Write({static_cast<uint32_t>(words.size())});
  // Takes the reply to the count out of the queue, so that a later read in the same command does
  // not get it; its value is not checked.
  Read(1);
  if (code) WriteOne(*code);
  WriteOne(address);
  // Skipped for an empty block, since Write would send a packet with a count of 0.
  if (!words.empty()) Write(words);
}

std::vector<uint32_t> CardHost::IdentWords(const std::string& text) { return testsupport::IdentTextWords(text); }

void CardHost::BootAndStartKernel(const std::string& ident) {
  Boot();
  ASSERT_EQ(State(), ProcessorState::Loader);
  LoadBlock(MEM_SPACE_P, 0x100, {0x0AF080, 0x000200, 0x0C0000});
  std::vector<uint32_t> text = IdentWords(ident);
  // The length goes in front and does not count itself, the form in which IdentText reads it back.
  text.insert(text.begin(), static_cast<uint32_t>(text.size()));
  LoadBlock(MEM_SPACE_X, IDENT_TEXT_ADDRESS, text);
  // The first request that the boot program does not serve starts the kernel.
  Start(HC_SYSTEM);
  WriteOne(SYS_MEMORY_MAP);
  // The kernel must answer the six words with 0; no answer would read as the filler and stop the
  // test here.
  Write({0x060000, 0x800000, 0x010000, 0x870000, 0x010000, 0x860000});
  ASSERT_EQ(Read(1), std::vector<uint32_t>{0});
  ASSERT_EQ(State(), ProcessorState::Running);
}

uint32_t CardHost::ReadRegister(uint32_t reg) {
  Start(HC_READ_REGISTER);
  Write({reg});
  return Read(1)[0];
}

std::vector<uint32_t> CardHost::ReadFlash(uint32_t address, uint32_t count) {
  Start(HC_READ_FLASH);
  Write({address, count});
  // One reply word for each unit of count, fetched in chunks of 15 within the same command.
  return Read(count);
}

}  // namespace simtest
