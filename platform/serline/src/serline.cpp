// Placeholder bodies so that callers can build; the port code follows.
#include "serline/serline.h"

#include "port_io.h"

extern "C" {
int32_t serline_open(int) { return SERLINE_ERR_BUSY; }
int32_t serline_close(int) { return SERLINE_ERR_PORT; }
int32_t serline_set_write_timeout(int, int) { return SERLINE_ERR_PORT; }
int32_t serline_get_write_timeout(int, int*) { return SERLINE_ERR_PORT; }
int32_t serline_set_line(int, int, int) { return SERLINE_ERR_PORT; }
int32_t serline_set_flow(int, int) { return SERLINE_ERR_PORT; }
int32_t serline_set_modem_callback(int, SerlineCallback) { return SERLINE_ERR_PORT; }
int32_t serline_set_break_callback(int, SerlineCallback) { return SERLINE_ERR_PORT; }
int32_t serline_set_dtr(int, int) { return SERLINE_ERR_PORT; }
int32_t serline_set_rts(int, int) { return SERLINE_ERR_PORT; }
int32_t serline_get_line_status(int) { return SERLINE_ERR_PORT; }
int32_t serline_flush(int, int) { return SERLINE_ERR_PORT; }
int32_t serline_set_read_timeouts(int, int, int) { return SERLINE_ERR_PORT; }
int32_t serline_read(int, void*, int) { return SERLINE_ERR_PORT; }
int32_t serline_write(int, const void*, int) { return SERLINE_ERR_PORT; }
int32_t serline_send_break(int, int) { return SERLINE_ERR_PORT; }
int32_t serline_abort_write(int) { return SERLINE_ERR_PORT; }
int32_t serline_abort_read(int) { return SERLINE_ERR_PORT; }
}

namespace serline {
std::string PortDevicePath(int) { return {}; }
std::string PortLinkPath(int) { return {}; }
int WaitReadable(int, int, int) { return SERLINE_ERR_PORT; }
}  // namespace serline

namespace serline::io {
uint64_t AbortMark(int) { return 0; }
bool Aborted(int, uint64_t) { return true; }
IoResult ReadWait(int, void*, size_t, int, uint64_t) { return {IoStatus::kNotOpen, 0}; }
IoResult WriteWait(int, const void*, size_t, int, uint64_t) { return {IoStatus::kNotOpen, 0}; }
IoStatus DrainWait(int, int, uint64_t) { return IoStatus::kNotOpen; }
}  // namespace serline::io
