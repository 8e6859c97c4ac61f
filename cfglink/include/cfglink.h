/* cfglink: configuration library for Tervion serial-to-Ethernet modules.
 *
 * Every function returns a DscResult: 1 for success, a negative code for failure. Outputs go into
 * buffers that the caller owns; the library never allocates memory for the caller. */
#ifndef CFGLINK_H
#define CFGLINK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define CFGLINK_API __attribute__((visibility("default")))
#else
#define CFGLINK_API
#endif

/* Result codes of every export. */
enum DscResult {
  DSC_OK = 1,
  DSC_ERR_DEVICE = -1,      /* refused, or an answer that does not fit the request */
  DSC_ERR_TIMEOUT = -2,     /* no answer within the allowed waits */
  DSC_ERR_SOCKET = -3,      /* socket failure */
  DSC_ERR_ABORTED = -4,     /* ProgressProc or SearchProc returned 0 */
  DSC_ERR_ARGUMENT = -5,    /* bad handle, null pointer or argument out of range */
  DSC_ERR_FILE = -6,        /* a file could not be opened */
  DSC_ERR_STATUS254 = -7,   /* session status 254 */
  DSC_ERR_FIRMWARE = -9,    /* firmware file not valid; session status 252 or 255 */
  DSC_ERR_NO_SLOT = -10,    /* all attach slots are in use */
  DSC_ERR_NO_MEMORY = -11,  /* the copy of a module record could not be allocated */
  DSC_ERR_NO_SESSION = -12  /* the handle has no login session */
};

/* Module search record, 28 bytes. Addresses are in network order. */
typedef struct DSINFO {
  uint32_t ap_id;         /* the module's AP ID */
  uint16_t model_id;      /* model code; bit 15 set on programmable models */
  uint8_t flags;          /* bit 0: found by a unicast search */
  uint8_t reserved1;
  uint32_t device_ip;     /* the address the module reports for itself */
  uint32_t reply_address; /* source of its search reply; every exchange is sent here */
  uint32_t local_address; /* the PC's address that received the reply */
  uint8_t mac[6];
  uint8_t reserved2[2];
} DSINFO;

/* The 12 bytes that name a module in every UDP request. */
typedef struct DeviceKey {
  uint32_t ap_id;
  uint16_t model_id;
  uint8_t mac[6];
} DeviceKey;

/* Index of an attach slot, 0..511. */
typedef int DeviceHandle;

#define DSC_MAX_HANDLES 512
#define DSINFO_FLAG_UNICAST 0x01

/* Called once for each newly found module (the record is valid during the call only) and with
 * NULL after each search round. Returning 0 aborts the search. */
typedef int (*SearchProc)(const DSINFO* rec);

/* Called while a request waits or a file streams. Returning 0 aborts the operation. */
typedef int (*ProgressProc)(int code, int phase, int percent, int user);

/* Library settings, search and handles. */
CFGLINK_API int dsc_SetSearchOpt(int timeout_ms, int rounds);
CFGLINK_API int dsc_LibSetTimeout(DeviceHandle h, int timeout_ms, int retries);
CFGLINK_API int dsc_LibSetProc(DeviceHandle h, ProgressProc proc, int user);
CFGLINK_API int dsc_LibSetUpgTimeout(DeviceHandle h, int ms);
CFGLINK_API int dsc_EnumSearch(uint32_t target, SearchProc proc);
CFGLINK_API int dsc_Attach(const DSINFO* rec, DeviceHandle* handle);
CFGLINK_API int dsc_Detach(DeviceHandle h);
CFGLINK_API int dsc_GetDSINFO(DeviceHandle h, DSINFO* rec);
CFGLINK_API int dsc_UpdateDSINFO(DeviceHandle h, const DSINFO* rec);
CFGLINK_API int dsc_Locate(DeviceHandle h, int on);

#ifdef __cplusplus
}

static_assert(sizeof(DSINFO) == 28, "DSINFO is 28 bytes");
static_assert(sizeof(DeviceKey) == 12, "DeviceKey is 12 bytes");
#else
_Static_assert(sizeof(DSINFO) == 28, "DSINFO is 28 bytes");
_Static_assert(sizeof(DeviceKey) == 12, "DeviceKey is 12 bytes");
#endif

#endif /* CFGLINK_H */
