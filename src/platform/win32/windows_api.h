// <windows.h> for the platform's Windows files.  The names of the Windows 3.1 driver and
// message queue that the platform's own headers declare (comm.h, event_loop.h) are macros
// there, with the same values: they are taken back here, so that both can be included in
// either order and the platform's names stand.
#pragma once

#include <windows.h>

#undef PostMessage
#undef PeekMessage
#undef TranslateMessage
#undef DispatchMessage
#undef DefWindowProc
#undef GetPrivateProfileInt
#undef GetPrivateProfileString
#undef WritePrivateProfileString
#undef WM_QUIT
#undef WM_COMMNOTIFY

#undef IE_BADID
#undef IE_OPEN
#undef IE_NOPEN
#undef IE_MEMORY
#undef IE_DEFAULT
#undef IE_HARDWARE
#undef IE_BYTESIZE
#undef IE_BAUDRATE
#undef CBR_110
#undef CBR_300
#undef CBR_600
#undef CBR_1200
#undef CBR_2400
#undef CBR_4800
#undef CBR_9600
#undef CBR_14400
#undef CBR_19200
#undef CBR_38400
#undef CBR_56000
#undef CBR_57600
#undef CBR_115200
#undef CBR_128000
#undef CBR_256000
#undef NOPARITY
#undef ODDPARITY
#undef EVENPARITY
#undef MARKPARITY
#undef SPACEPARITY
#undef ONESTOPBIT
#undef ONE5STOPBITS
#undef TWOSTOPBITS
#undef EV_RXCHAR
#undef EV_RXFLAG
#undef EV_TXEMPTY
#undef EV_CTS
#undef EV_DSR
#undef EV_RLSD
#undef EV_BREAK
#undef EV_ERR
#undef EV_RING
#undef EV_PERR
#undef EV_RX80FULL
#undef EV_EVENT1
#undef EV_EVENT2
#undef CE_RXOVER
#undef CE_OVERRUN
#undef CE_RXPARITY
#undef CE_FRAME
#undef CE_BREAK
#undef CE_TXFULL
#undef CE_PTO
#undef CE_IOE
#undef CE_DNS
#undef CE_OOP
#undef CE_MODE
#undef CN_RECEIVE
#undef CN_TRANSMIT
#undef CN_EVENT
