#pragma once
// A card opened on the scripted driver for the boot, program-file and firmware
// tests. Its controller firmware (5.6.6) sends every request step by step, so
// each word shows as a packet of its own. After the open the driver answers
// from a few settings of the test: the device lock (granted, or held by
// another program), the reply words on pipe 1 (one queued word per read, then
// `readWord`, or nothing at all), and every other request with plain success.
// The logo files of the progress window are looked up in the test's own
// folder, which holds none unless a test puts them there.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cardlib/ioctl_codes.h"
#include "cardlib/splash_screen.h"
#include "fakes/scripted_device_backend.h"
#include "platform/win_errors.h"
#include "support/platform_fixture.h"
#include "support/request_bytes.h"
#include "tests/cardlib/request_trace.h"

namespace cardtest {

class LoaderCardTest : public testsupport::ScriptedCardTest {
 protected:
  LoaderCardTest() {
    const std::string& folder = files_.Folder();
    cardlib::BaseFolder = folder.substr(0, folder.size() - 1);
  }
  ~LoaderCardTest() override { cardlib::BaseFolder.clear(); }

  void OpenLoaderCard(int32_t card) {
    testsupport::ScriptedCardConfig config;
    config.firmware[2] = 6;  // 5.6.6: below the combined packets
    config.deviceNumber = card;
    ASSERT_EQ(OpenScriptedCard(card, config), 0u);
    backend_.SetResponder([this](const platform::DeviceRequest& r) { return Answer(r); });
  }

  // A file in the test's folder; returns its path.
  std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = files_.Folder() + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }

  std::vector<std::string> Requests() const { return Trace(backend_); }

  bool lockHeldElsewhere = false;
  bool answerReads = true;
  uint32_t readWord = 0;
  std::deque<uint32_t> queuedReads;
  std::function<bool(const platform::DeviceRequest&)> failWhen;
  // The virtual time at which each request came, in milliseconds.
  std::vector<int64_t> requestTimes;

 private:
  std::optional<platform::DeviceReply> Answer(const platform::DeviceRequest& r) {
    using namespace cardlib;
    requestTimes.push_back(clock_.NowNanoseconds() / 1'000'000);
    if (failWhen && failWhen(r)) return testsupport::Failure(platform::ERROR_BUSY);
    if (r.code == IOCTL_RQ4_DEVICE_LOCK) {
      const bool acquire = platform::LittleEndianWordAt(r.in, 0) == LOCK_ACQUIRE;
      return testsupport::Success(platform::LittleEndianWords({acquire && lockHeldElsewhere ? 1u : 0u}));
    }
    if (r.code == IOCTL_RQ4_BULK_READ && answerReads) {
      uint32_t word = readWord;
      if (!queuedReads.empty()) {
        word = queuedReads.front();
        queuedReads.pop_front();
      }
      return testsupport::Success(testsupport::WordBytes({word}));
    }
    return std::nullopt;
  }
};

}  // namespace cardtest
