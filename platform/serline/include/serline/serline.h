/* serline: the serial-port library of the terminal, on termios.
 *
 * Every operation takes the COM port number (1..256) first and returns a signed 32-bit result,
 * negative for errors. COM n opens the target of the link $XDG_CONFIG_HOME/VRAX/ports/COMn
 * (~/.config when XDG_CONFIG_HOME is unset); without a link COM1-32 are /dev/ttyS0-31, COM33-64
 * /dev/ttyUSB0-31 and COM65-96 /dev/ttyACM0-31.
 *
 * Every call is thread-safe. A result of SERLINE_ERR_SYSTEM leaves errno set for the caller. */
#ifndef SERLINE_SERLINE_H
#define SERLINE_SERLINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SERLINE_MAX_PORT 256

/* Result codes. */
enum SerlineResult {
  SERLINE_OK = 0,
  SERLINE_ERR_PORT = -1,     /* port outside 1..256, or not open */
  SERLINE_ERR_BOARD = -2,    /* kept for the callers' tables; not returned here */
  SERLINE_ERR_NO_DATA = -4,  /* kept for the callers' tables; not returned here */
  SERLINE_ERR_BUSY = -5,     /* device missing, not a tty, locked by another program or open */
  SERLINE_ERR_HW_FLOW = -6,  /* the device does not hold RTS/CTS flow control */
  SERLINE_ERR_PARAM = -7,    /* bad baud, mode, flow, flush code or buffer */
  SERLINE_ERR_SYSTEM = -8    /* any other failure; errno tells which */
};

/* Baud codes of serline_set_line: 50, 75, 110, 134.5 (134), 150, 300, 600, 1200, 1800, 2400,
 * 4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600. */
#define SERLINE_BAUD_COUNT 20

/* Mode of serline_set_line: parity | stop bits | data bits. */
#define SERLINE_PARITY_NONE 0x00
#define SERLINE_PARITY_ODD 0x08
#define SERLINE_PARITY_EVEN 0x18
#define SERLINE_PARITY_MARK 0x28
#define SERLINE_PARITY_SPACE 0x38
#define SERLINE_STOP_1 0x00
#define SERLINE_STOP_2 0x04
#define SERLINE_DATA_5 0x00
#define SERLINE_DATA_6 0x01
#define SERLINE_DATA_7 0x02
#define SERLINE_DATA_8 0x03

/* Flow bits of serline_set_flow. */
#define SERLINE_FLOW_RTSCTS 0x03
#define SERLINE_FLOW_XONXOFF 0x0C

/* Bits of serline_get_line_status. */
#define SERLINE_LINE_CTS 0x01
#define SERLINE_LINE_DSR 0x02
#define SERLINE_LINE_RI 0x04
#define SERLINE_LINE_DCD 0x08

/* What serline_flush discards. */
#define SERLINE_FLUSH_RECEIVE 0
#define SERLINE_FLUSH_TRANSMIT 1
#define SERLINE_FLUSH_BOTH 2

/* Called with the port number on the port's watch thread when a modem line changes or a break
 * arrives. serline_close waits for a running callback, so a callback only posts. */
typedef void (*SerlineCallback)(int port);

/* Opens the port: exclusive, raw, no carrier wait; the device's old settings come back at close.
 * The write time-out starts at 0 (no limit). */
int32_t serline_open(int port);
/* Closes the port: wakes waiting calls, waits for a running callback, restores the settings. */
int32_t serline_close(int port);

/* Time-out of serline_write in milliseconds; 0 = no limit. */
int32_t serline_set_write_timeout(int port, int milliseconds);
int32_t serline_get_write_timeout(int port, int* milliseconds);

/* Speed (baud code 0..19), parity, stop and data bits. */
int32_t serline_set_line(int port, int baud_code, int mode);
/* RTS/CTS (0x03) and XON/XOFF (0x0C) flow control; SERLINE_ERR_HW_FLOW when RTS/CTS does not
 * hold. */
int32_t serline_set_flow(int port, int flow_bits);

int32_t serline_set_modem_callback(int port, SerlineCallback callback);
int32_t serline_set_break_callback(int port, SerlineCallback callback);

/* 1 on, 0 off. A device without modem lines (a pty) takes them without doing anything. */
int32_t serline_set_dtr(int port, int on);
int32_t serline_set_rts(int port, int on);

/* SERLINE_LINE_* bits of the modem inputs; 0 for a device without modem lines. */
int32_t serline_get_line_status(int port);

/* Discards buffered data: SERLINE_FLUSH_RECEIVE, _TRANSMIT or _BOTH. */
int32_t serline_flush(int port, int what);

/* Reads never wait here; the values are taken and kept for the callers' sake. */
int32_t serline_set_read_timeouts(int port, int interval, int total);

/* Bytes read, 0 when nothing is there; negative (SERLINE_ERR_SYSTEM, errno EIO) when the device
 * is gone (end of file or I/O error); SERLINE_ERR_PARAM for no buffer or a negative size. Never
 * waits. */
int32_t serline_read(int port, void* buffer, int size);
/* Bytes written: all of them, or fewer when the write time-out passed or an abort came first.
 * Negative when nothing could be written (SERLINE_ERR_SYSTEM with errno; EIO: the device is
 * gone), SERLINE_ERR_PARAM for no bytes or a negative length. */
int32_t serline_write(int port, const void* bytes, int length);

/* A break of the line's standard length; `what` is taken and not used. */
int32_t serline_send_break(int port, int what);

/* Wake every call of the port that is waiting now (a write, a transfer's read or write). */
int32_t serline_abort_write(int port);
int32_t serline_abort_read(int port);

#ifdef __cplusplus
} /* extern "C" */

#include <string>

namespace serline {

// The device that serline_open uses for the port: the link's target, the default device, or
// empty when the port has neither (97..256 without a link, or outside 1..256).
std::string PortDevicePath(int port);

// The link file that names the port's device ($XDG_CONFIG_HOME/VRAX/ports/COMn).
std::string PortLinkPath(int port);

// Waits until the port has something to read (or is gone: the next read tells), `wake_fd` (when
// >= 0) turns readable, an abort wakes the port, or `timeout_ms` passes (< 0: no limit).
// 1 = readable, 0 = time-out, woken or aborted, SERLINE_ERR_PORT = not open.
int WaitReadable(int port, int wake_fd, int timeout_ms);

}  // namespace serline
#endif

#endif /* SERLINE_SERLINE_H */
