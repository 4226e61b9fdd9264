#pragma once
// A card's front end on its own: an FPGA, a flash with the groups of the
// card's build, the world outside and the front end over them, as a card puts
// them together, for the models' tests without a bus.

#include <array>
#include <cstdint>

#include "simcard/analog_world.h"
#include "simcard/card_front_end.h"
#include "simcard/card_hardware.h"
#include "simcard/card_info_writer.h"
#include "simcard/flash.h"
#include "simcard/fpga.h"

namespace simtest {

struct RigBuild {
  uint32_t cardType = 44;
  uint32_t fpgaVersion = 0x150204;
  uint8_t adInputs = 32;
  uint8_t adKind = 3;
  uint8_t daOutputs = 4;
  uint8_t daKind = 2;
  uint8_t ttlBits = 32;
  uint8_t countersA = 4;
  uint8_t countersB = 4;
  bool extended = false;
  simcard::CardHardware hardware;
  simcard::FactoryCalibration factory{{0x80, 0x80, 0x80, 0x80}, {0x10, 0x80, 0x10, 0x80}};
};

inline simcard::CardInfoFields RigFields(const RigBuild& b) {
  simcard::CardInfoFields fields;
  fields.adGroup = {b.adInputs, b.adKind, 0};
  fields.daGroup = {b.daOutputs, b.daKind, 0};
  fields.ttlGroup = {b.ttlBits, 0, 0};
  fields.counterGroupA = {b.countersA, 0, 0};
  fields.counterGroupB = {b.countersB, 0, 0};
  if (b.extended) simcard::SetExtensionBit(fields.hwExtensions, simcard::card_info::HW_EXT_EXTENDED_MODE);
  return fields;
}

// The FPGA of the build, its registers at power-on in the native modes.
inline simcard::FpgaConfig RigFpga(const RigBuild& b) {
  simcard::FpgaConfig config{b.cardType, b.fpgaVersion, {}};
  config.atPowerOn = simcard::CardFrontEnd::PowerOnRegisters(config, b.hardware, b.adKind, b.daKind);
  return config;
}

struct FrontEndRig {
  explicit FrontEndRig(const RigBuild& b = {})
      : build(b),
        fpga(RigFpga(b)),
        flash(simcard::WriteCardInfo(RigFields(b))),
        world(b.daOutputs),
        frontEnd({fpga, flash, world}, b.hardware, b.factory) {}

  // A register write as the processor makes it: the FPGA takes it, the front end acts on it.
  void WriteRegister(uint32_t reg, uint32_t value, int64_t timeNs) {
    if (fpga.Write(reg, value) == simcard::FPGA_WRITE_DONE) frontEnd.RegisterWritten(reg, fpga.Read(reg), timeNs);
  }
  // A constant voltage at an input.
  void SetVolts(uint32_t input, double volts) {
    simcard::InputWave wave;
    wave.offsetVolts = volts;
    world.SetInput(input, wave);
  }
  int32_t Code(uint32_t input, uint32_t gainWord = 0, uint32_t oversampling = 0, int64_t timeNs = 0) const {
    const auto word = frontEnd.Convert(input, gainWord, oversampling, timeNs);
    return word ? static_cast<int32_t>(*word << 8) >> 8 : INT32_MIN;
  }

  RigBuild build;
  simcard::Fpga fpga;
  simcard::Flash flash;
  simcard::AnalogWorld world;
  simcard::CardFrontEnd frontEnd;
};

}  // namespace simtest
