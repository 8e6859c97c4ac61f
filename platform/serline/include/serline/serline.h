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
 * The write time-out starts at 0 (no limit). SERLINE_ERR_SYSTEM with errno EAGAIN or ENOMEM when
 * the port's watch thread or its memory cannot be had; the port stays free. */
int32_t serline_open(int port);
/* Closes the port: wakes waiting calls, waits for a running callback, restores the settings. */
int32_t serline_close(int port);

/* Time-out of serline_write in milliseconds; 0 = no limit. */
int32_t serline_set_write_timeout(int port, int milliseconds);
int32_t serline_get_write_timeout(int port, int* milliseconds);

/* Speed (baud code 0..19), parity, stop and data bits. A pty holds no parity or data size: it
 * takes every mode and keeps 8 bits without parity. */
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

/* File transfers. Each call blocks until its transfer ends and returns >= 0 on success or a
 * negative SERLINE_XFER_* code. `progress` (may be null) is called on the calling thread with
 * (bytes done, 0, 0, total size; 0 when unknown), about 20 times a second at the most, also
 * throughout every wait, and once at the end; it returns -1 to stop the transfer, 0 to go on.
 * serline_abort_read or serline_abort_write also stops it; what is still queued for the line is
 * dropped and the protocol's cancel goes to the peer, which takes up to 1.5 s, or up to 6 s where
 * the peer was left with part of a block and is given the cancel again when it asks. A ZModem
 * send that is stopped once its whole file went to the port, where the port cannot drop what it
 * holds, waits for the receiver's verdict as for any answer (up to the silence limit once its
 * bytes have crossed the line), and reports the progress meanwhile: a receiver that took the file
 * makes it a success, and is told the session's end. A stopped ZModem receive drops what the
 * sender still had on its way, until the line was quiet for a second; `progress` is still called
 * meanwhile, with the last count, and -1 from it after a 0 (a second stop) ends that at once.
 * Waits for an answer start once what was written has crossed the line at the port's set speed,
 * and a ZModem send's progress counts what has crossed it. A write may take its own line time on
 * top of the silence limit. `option` values are taken and not used. Receives write a temporary
 * file beside the target and move it into place, synced, only once the protocol confirmed the
 * whole file; a failed receive leaves nothing. A receive onto a chosen file replaces the file
 * that a link there names, keeping its mode.
 * The folder receives (Kermit, YModem, ZModem) take the folder and a list of name buffers, each
 * of at least SERLINE_NAME_SIZE bytes; the name of the file being received, as it lands in the
 * folder, is written to the first. Names from the sender keep only the part after the last '/'
 * or '\', control bytes become '_'; a name already taken there becomes name.1, name.2, ... */
#define SERLINE_NAME_SIZE 256

enum SerlineTransferResult {
  SERLINE_XFER_NOT_OPEN = -1,     /* the port is not open */
  SERLINE_XFER_TIMEOUT = -2,      /* the peer was silent too long (or held the line) */
  SERLINE_XFER_USER_ABORT = -4,   /* stopped by an abort or by the progress callback */
  SERLINE_XFER_FILE = -5,         /* the file cannot be opened or written */
  SERLINE_XFER_REMOTE_ABORT = -6, /* the peer cancelled, or skipped or refused the file */
  SERLINE_XFER_DEVICE_LOST = -7,  /* the device is gone */
  SERLINE_XFER_ERROR = -8         /* the protocol failed (bad name, lost step, short file) */
};

typedef int (*SerlineProgress)(int done, int unused1, int unused2, int total);

int32_t serline_send_file_ascii(int port, const char* path, SerlineProgress progress, int option);
int32_t serline_send_file_xmodem_checksum(int port, const char* path, SerlineProgress progress, int option);
int32_t serline_send_file_xmodem_crc(int port, const char* path, SerlineProgress progress, int option);
int32_t serline_send_file_xmodem_1kcrc(int port, const char* path, SerlineProgress progress, int option);
int32_t serline_send_file_ymodem(int port, const char* path, SerlineProgress progress, int option);
int32_t serline_send_file_zmodem(int port, const char* path, SerlineProgress progress, int option);
int32_t serline_send_file_kermit(int port, const char* path, SerlineProgress progress, int option);

/* Keeps what arrived (also when stopped, which returns SERLINE_XFER_USER_ABORT); a receive that
 * brought nothing leaves the file as it was. */
int32_t serline_receive_file_ascii(int port, const char* path, SerlineProgress progress, int option,
                                   int option2);
int32_t serline_receive_file_xmodem_checksum(int port, const char* path, SerlineProgress progress,
                                             int option);
/* Takes 128- and 1024-byte blocks. */
int32_t serline_receive_file_xmodem_crc(int port, const char* path, SerlineProgress progress, int option);
int32_t serline_receive_file_ymodem(int port, const char* folder, char** names, int count,
                                    SerlineProgress progress, int option);
/* What arrives after the session's end (the sender's "OO", its shell's next output) is left for
 * the port's next read. */
int32_t serline_receive_file_zmodem(int port, const char* folder, char** names, int count,
                                    SerlineProgress progress, int option);
/* The receive that a sender's opening header (seen by the terminal) asked for. */
int32_t serline_receive_file_zmodem_auto(int port, const char* folder, char** names, int count,
                                         SerlineProgress progress, int option);
int32_t serline_receive_file_kermit(int port, const char* folder, char** names, int count,
                                    SerlineProgress progress, int option);

/* How long a transfer waits for an answer before asking again, and how long a silent peer may
 * stay silent before the transfer ends with SERLINE_XFER_TIMEOUT (defaults 5000 and 40000). */
void serline_set_transfer_timeouts(int retry_ms, int silence_ms);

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
// 1 = readable, 0 = time-out, woken or aborted, SERLINE_ERR_PORT = not open, SERLINE_ERR_SYSTEM =
// the wait failed (errno tells).
int WaitReadable(int port, int wake_fd, int timeout_ms);

}  // namespace serline
#endif

#endif /* SERLINE_SERLINE_H */
