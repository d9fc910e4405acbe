#include "platform/comm_rates.h"

#include <algorithm>

namespace tidelnk::platform {

std::optional<uint32_t> RateOf(uint16_t code) {
  struct Code {
    uint16_t code;
    uint32_t rate;
  };
  static constexpr Code Codes[] = {
      {CBR_110, 110},       {CBR_300, 300},       {CBR_600, 600},         {CBR_1200, 1200},
      {CBR_2400, 2400},     {CBR_4800, 4800},     {CBR_9600, 9600},       {CBR_14400, 14400},
      {CBR_19200, 19200},   {CBR_38400, 38400},   {CBR_56000, 56000},     {CBR_128000, 128000},
      {CBR_256000, 256000},
  };
  // Below the codes, the field holds the rate itself, as Windows 3.1 accepted.
  if (code < 0xFF00) return code == 0 ? std::nullopt : std::optional<uint32_t>(code);
  for (const Code& c : Codes) {
    if (c.code == code) return c.rate;
  }
  return std::nullopt;
}

int16_t CheckLineSettings(const DCB& dcb) {
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return IE_BYTESIZE;
  if (dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS) return IE_DEFAULT;
  if (!RateOf(dcb.BaudRate)) return IE_BAUDRATE;
  return 0;
}

namespace {

// Start bit, data bits, parity bit and stop bits of one character.
uint32_t CharacterBits(const DCB& dcb) {
  return 1 + dcb.ByteSize + (dcb.Parity != NOPARITY ? 1 : 0) + (dcb.StopBits == ONESTOPBIT ? 1 : 2);
}

}  // namespace

uint32_t ByteTimeUs(const DCB& dcb, uint32_t rate) {
  return static_cast<uint32_t>(uint64_t{CharacterBits(dcb)} * 1000000 / std::max<uint32_t>(rate, 1));
}

uint32_t QuietTimeMs(const DCB& dcb, uint32_t rate) {
  // Three character times to the nearest millisecond (the tick), at least 2 ms: a burst at
  // 9600 baud (a byte every 1.15 ms) stays in one notification, and its notification
  // comes about 3 ms after its last byte.
  const uint64_t quiet_us = uint64_t{3} * CharacterBits(dcb) * 1000000 / rate;
  return static_cast<uint32_t>(std::clamp<uint64_t>((quiet_us + 500) / 1000, 2, 1000));
}

}  // namespace tidelnk::platform
