#include "platform/win32/comm_line_win32.h"

namespace tidelnk::platform {

::DCB Win32LineSettings(::DCB line, const DCB& dcb, uint32_t rate) {
  line.DCBlength = sizeof line;
  line.BaudRate = rate;
  line.ByteSize = dcb.ByteSize;
  line.Parity = dcb.Parity;      // NOPARITY .. SPACEPARITY: the same values
  line.StopBits = dcb.StopBits;  // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS: the same values
  line.fBinary = TRUE;
  line.fParity = (dcb.Flags & fParity) != 0;
  line.fOutxCtsFlow = (dcb.Flags & fOutxCtsFlow) != 0;
  line.fOutxDsrFlow = (dcb.Flags & fOutxDsrFlow) != 0;
  line.fDtrControl = (dcb.Flags & fDtrflow) != 0      ? DTR_CONTROL_HANDSHAKE
                     : (dcb.Flags & fDtrDisable) != 0 ? DTR_CONTROL_DISABLE
                                                      : DTR_CONTROL_ENABLE;
  line.fRtsControl = (dcb.Flags & fRtsflow) != 0      ? RTS_CONTROL_HANDSHAKE
                     : (dcb.Flags & fRtsDisable) != 0 ? RTS_CONTROL_DISABLE
                                                      : RTS_CONTROL_ENABLE;
  line.fDsrSensitivity = FALSE;
  line.fTXContinueOnXoff = TRUE;
  line.fOutX = (dcb.Flags & fOutX) != 0;
  line.fInX = (dcb.Flags & fInX) != 0;
  line.fErrorChar = (dcb.Flags & fPeChar) != 0;
  line.fNull = (dcb.Flags & fNull) != 0;
  // An error must not stop every read and write until ClearCommError: the driver reports
  // line errors through its error word instead.
  line.fAbortOnError = FALSE;
  line.XonChar = dcb.XonChar;
  line.XoffChar = dcb.XoffChar;
  line.ErrorChar = dcb.PeChar;
  line.EofChar = dcb.EofChar;
  line.EvtChar = dcb.EvtChar;
  if (dcb.XonLim != 0) line.XonLim = dcb.XonLim;
  if (dcb.XoffLim != 0) line.XoffLim = dcb.XoffLim;
  return line;
}

uint16_t ErrorWordOf(DWORD errors) {
  // CE_RXOVER, CE_OVERRUN, CE_RXPARITY, CE_FRAME, CE_BREAK and CE_TXFULL keep their values.
  return static_cast<uint16_t>(errors & (CE_RXOVER | CE_OVERRUN | CE_RXPARITY | CE_FRAME | CE_BREAK | CE_TXFULL));
}

}  // namespace tidelnk::platform
