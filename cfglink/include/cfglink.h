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

/* Records filled by the module queries. Multi-byte fields are in host order, addresses in network
 * order; texts are always zero-terminated. Fields named passed_through are the module's business. */

typedef struct KernelInfo {
  uint32_t version;        /* bytes 3, 2 and 1 are the version digits */
  uint32_t passed_through;
  uint32_t serial_number;
  uint16_t flags;          /* bit 0: the module has a password */
  uint16_t paged_netstat;  /* non-zero: the module answers dsc_GetNetstat_ex */
} KernelInfo;

typedef struct APInfo {
  char name[40];           /* name of the user program */
  uint32_t version;        /* bytes 3 and 2 are major and minor */
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t reserved[2];     /* not written by the query */
  uint32_t size;           /* size of the user program in bytes */
} APInfo;

typedef struct FsInfo {
  uint32_t passed_through;
  char header[44];         /* the module's file-system header text */
} FsInfo;

typedef struct IfConfigEntry {
  uint16_t if_index;
  uint16_t passed_through;
  uint32_t ip;
  uint32_t netmask;
  uint32_t gateway;
} IfConfigEntry;

typedef struct IPLocation {
  char host[40];           /* where the module sends its IP-location reports */
  uint16_t port;
  uint16_t period;
} IPLocation;

/* Year counted from 1900, month from 0. */
typedef struct DeviceTime {
  uint16_t year;
  uint16_t month;
  uint16_t day_of_week;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
} DeviceTime;

/* The calendar time of dsc_GetWinTime: year as it stands, month counted from 1. */
typedef struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
} SYSTEMTIME;

typedef struct SNMPConfig {
  uint8_t flag;
  uint8_t reserved[3];     /* not written by the query */
  char text[4][40];
} SNMPConfig;

typedef struct MailAlertConfig {
  char text[40];
  uint32_t value;
  char texts[5][64];
} MailAlertConfig;

typedef struct NetstatEntry {
  uint32_t remote_ip;
  uint32_t local_ip;
  uint16_t remote_port;
  uint16_t local_port;
  uint8_t type;            /* non-zero TCP, 0 UDP */
  uint8_t state;           /* 0 to 10 */
  uint8_t passed_through;
  uint8_t reserved;        /* always 0 */
} NetstatEntry;

typedef struct RouteEntry {
  uint8_t passed_through[20];
} RouteEntry;

typedef struct AlertConfig {
  uint16_t values[3];
} AlertConfig;

typedef struct GraArpConfig {
  uint8_t value0;
  uint8_t value1;
  uint16_t value2;
} GraArpConfig;

typedef struct PHYStatus {
  uint8_t value0;
  uint8_t value1;
  uint16_t value2;
  uint8_t values[4];
} PHYStatus;

typedef struct SerialIOCtl {
  uint32_t baud_rate;
  uint8_t line_control;    /* bits 0-1 data bits, bit 2 stop bits, bits 3-5 parity */
  uint8_t flow_control;    /* 0 none, 1 hardware, 2 software, 3 DTR/DSR */
  uint8_t reserved[2];
} SerialIOCtl;

typedef struct SerialDataCount {
  uint32_t counters[4];    /* [2] transmitted, [3] received bytes */
} SerialDataCount;

typedef struct SerialLineStatus {
  uint8_t bits;            /* bit 0 DTR, 1 RTS, 4 CTS, 5 DSR, 7 DCD */
} SerialLineStatus;

typedef struct DataPackingConfig {
  uint8_t values[3];
  uint8_t reserved;
  uint32_t value;
} DataPackingConfig;

typedef struct TCPServerModeConfig {
  uint16_t value0;
  uint16_t value1;
  uint8_t value2;
  uint8_t reserved[3];
} TCPServerModeConfig;

typedef struct TCPClientModeConfig {
  char hosts[4][40];
  uint16_t ports[4];
  uint8_t value;
  uint8_t reserved[3];
} TCPClientModeConfig;

typedef struct UDPModeConfig {
  uint8_t passed_through[48];
  uint16_t value;
  uint8_t reserved[2];
} UDPModeConfig;

typedef struct IPFilterEntry {
  uint8_t passed_through[12];
} IPFilterEntry;

typedef struct PortAlertConfig {
  uint8_t values[3];
  uint8_t reserved;
} PortAlertConfig;

typedef struct PPPStatus {
  uint8_t passed_through[12];
} PPPStatus;

typedef struct PPPStatistic {
  uint8_t passed_through[16];
} PPPStatistic;

/* PPP settings of one serial port. The password (at most 15 characters) travels masked. */
typedef struct PPPSettings {
  uint8_t settings[4];
  char user[20];
  char password[16];
  uint32_t words[4];
  uint8_t options[2];
  uint8_t reserved[2];     /* zero in what the library fills */
  char text1[52];
  char text2[52];
} PPPSettings;

/* PPP authentication entries; passwords of at most 15 characters travel masked. The number of
 * entries in use travels beside the table. */
typedef struct PPPAuthTable {
  char names[16][20];
  char passwords[16][16];
} PPPAuthTable;

/* The AP configuration of one bank, as dsc_RecvAPConfig_Bank fills it: size is the number of
 * data bytes that follow (at most 32768). */
typedef struct APConfigBank {
  uint32_t size;
  uint8_t data[32768];
} APConfigBank;

/* Records of the extended commands; their fields are the module's business. */
typedef struct WlanProfile {
  uint8_t passed_through[34];
  uint16_t value;          /* travels big-endian */
  uint8_t passed_through2[32];
} WlanProfile;

typedef struct WPAParameter {
  uint8_t passed_through[252];  /* secret: never logged, wiped from the library's copies */
} WPAParameter;

typedef struct AsyncIoctlConfig {
  uint32_t value;          /* travels big-endian */
  uint32_t passed_through;
} AsyncIoctlConfig;

/* One IP-location report as dsc_IPLocationPoll fills it: each field copied byte for byte from the
 * report's record of that type; fields whose record is missing keep their previous bytes. */
typedef struct IPLocationReport {
  char name[40];           /* type 1, zero-filled behind the text */
  uint8_t value9[4];       /* type 9 */
  uint8_t value2[2];       /* type 2 */
  uint8_t mac[6];          /* type 3 */
  uint8_t value4[4];       /* type 4 */
  uint8_t value5[4];       /* type 5 */
  uint8_t value6[2];       /* type 6 */
  uint8_t reserved[2];     /* never written */
} IPLocationReport;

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

/* Module queries: identity, network and system. No login needed. */
CFGLINK_API int dsc_GetName(DeviceHandle h, char name[40]);
CFGLINK_API int dsc_GetFsInfo(DeviceHandle h, FsInfo* info);
CFGLINK_API int dsc_GetWatchdog(DeviceHandle h, int* on);
CFGLINK_API int dsc_GetDebug(DeviceHandle h, int* value);
CFGLINK_API int dsc_GetNetstat(DeviceHandle h, int max, int* count, NetstatEntry* list);
CFGLINK_API int dsc_GetAPInfo(DeviceHandle h, APInfo* info);
CFGLINK_API int dsc_GetKernelInfo(DeviceHandle h, KernelInfo* info);
CFGLINK_API int dsc_GetAPStatus(DeviceHandle h, int* status);
CFGLINK_API int dsc_GetEnvironmentMode(DeviceHandle h, int* mode);
CFGLINK_API int dsc_GetConsole(DeviceHandle h, int* value);
CFGLINK_API int dsc_GetTime(DeviceHandle h, DeviceTime* t);
CFGLINK_API int dsc_GetWinTime(DeviceHandle h, SYSTEMTIME* t);
CFGLINK_API int dsc_GetTimeServer(DeviceHandle h, char server[40]);
CFGLINK_API int dsc_GetTimeZone(DeviceHandle h, int* utc_offset_s, int* zone_index);
CFGLINK_API int dsc_Get_TimeZone_Index(DeviceHandle h, int* zone_index);
CFGLINK_API int dsc_GetNetstat_ex(DeviceHandle h, int max, int* count, NetstatEntry* list);
CFGLINK_API int dsc_GetMemValue(DeviceHandle h, uint32_t address, int kind, int length, void* data,
                                char* status);
CFGLINK_API int dsc_GetIP(DeviceHandle h, int if_index, uint32_t* ip);
CFGLINK_API int dsc_GetNetmask(DeviceHandle h, int if_index, uint32_t* mask);
CFGLINK_API int dsc_GetGateway(DeviceHandle h, int if_index, uint32_t* gateway);
CFGLINK_API int dsc_GetIPConfig(DeviceHandle h, int if_index, int* mode);
CFGLINK_API int dsc_GetIPLocation(DeviceHandle h, int if_index, IPLocation* loc);
CFGLINK_API int dsc_GetIfConfig(DeviceHandle h, int max, int* count, IfConfigEntry* list);
CFGLINK_API int dsc_GetDNS(DeviceHandle h, int if_index, uint32_t* dns1, uint32_t* dns2);
CFGLINK_API int dsc_GetSNMP(DeviceHandle h, SNMPConfig* cfg);
CFGLINK_API int dsc_GetMailAlert(DeviceHandle h, MailAlertConfig* cfg);
CFGLINK_API int dsc_GetPHYStatus(DeviceHandle h, int port, PHYStatus* st);
CFGLINK_API int dsc_GetMAC(DeviceHandle h, int if_index, uint8_t mac[6]);
CFGLINK_API int dsc_GetGraArp(DeviceHandle h, int reserved, GraArpConfig* cfg);
CFGLINK_API int dsc_GetAlert(DeviceHandle h, AlertConfig* cfg);
CFGLINK_API int dsc_GetCmdState(DeviceHandle h, int state[2]);
CFGLINK_API int dsc_GetModemSetting(DeviceHandle h, uint8_t* value);
CFGLINK_API int dsc_GetRouting(DeviceHandle h, int* count, RouteEntry list[32]);

/* Module queries: serial ports, IP filter, PPP and digital I/O. Port 0 asks for every port: the
 * caller's array then holds 16 entries; a port 1..16 fills one. */
CFGLINK_API int dsc_GetSerialIOCtl(DeviceHandle h, int port, int mode, SerialIOCtl* list);
CFGLINK_API int dsc_GetSerialFIFO(DeviceHandle h, int port, int mode, uint8_t* fifo);
CFGLINK_API int dsc_GetSerialInterface(DeviceHandle h, int port, int mode, uint8_t* iface);
CFGLINK_API int dsc_GetSerialLineStatus(DeviceHandle h, int port, SerialLineStatus* list);
CFGLINK_API int dsc_GetSerialDataCount(DeviceHandle h, int port, SerialDataCount* list);
CFGLINK_API int dsc_GetSerialPortName(DeviceHandle h, int port, char names[][16]);
CFGLINK_API int dsc_GetOpMode(DeviceHandle h, int port, int* modes);
CFGLINK_API int dsc_GetDataPacking(DeviceHandle h, int port, DataPackingConfig* list);
CFGLINK_API int dsc_GetInactivityTime(DeviceHandle h, int port, uint16_t* times);
CFGLINK_API int dsc_GetTCPAliveTime(DeviceHandle h, int port, uint16_t* times);
CFGLINK_API int dsc_GetDriverMode(DeviceHandle h, int port, uint8_t* modes);
CFGLINK_API int dsc_GetTCPServerMode(DeviceHandle h, int port, TCPServerModeConfig* list);
CFGLINK_API int dsc_GetTCPClientMode(DeviceHandle h, int port, TCPClientModeConfig* cfg);
CFGLINK_API int dsc_GetUDPMode(DeviceHandle h, int port, UDPModeConfig* list);
CFGLINK_API int dsc_GetIPFilter(DeviceHandle h, int index, int* enabled, IPFilterEntry* list);
CFGLINK_API int dsc_GetPortAlert(DeviceHandle h, int port, PortAlertConfig* list);
CFGLINK_API int dsc_GetPPPStatus(DeviceHandle h, int port, PPPStatus* list);
CFGLINK_API int dsc_GetPPPStatistic(DeviceHandle h, int port, PPPStatistic* list);
/* Channels first..end-1; first and end are 0 or more and first + end at most the handle's DIO
 * channel limit (8 until dsc_GetMaxDIO sets it for the handle). */
CFGLINK_API int dsc_GetDIOMode(DeviceHandle h, int first, int end, int* values);
CFGLINK_API int dsc_GetDIOState(DeviceHandle h, int first, int end, int* values);
CFGLINK_API int dsc_GetDIOPort(DeviceHandle h, int* value);
CFGLINK_API int dsc_GetMaxDIO(DeviceHandle h, int* count);

/* Login session. Every command below needs one (-12 without). Passwords hold at most 15
 * characters; a second login on a handle closes its first session. */
CFGLINK_API int dsc_Login(DeviceHandle h, const char* password);
CFGLINK_API int dsc_Logout(DeviceHandle h);
CFGLINK_API int dsc_SetPassword(DeviceHandle h, const char* new_password);
/* User name and password are cut to 15 characters. The retrieved ones fill the first 15 bytes of
 * each buffer, zero-filled behind the text (a 15-character text is not terminated). */
CFGLINK_API int dsc_SetMailAcount(DeviceHandle h, const char* user, const char* password);
CFGLINK_API int dsc_RetriveMailAcount(DeviceHandle h, char* user, char* password);

/* Configuration commands. Most settings take effect after dsc_SaveAndRestart; the session stays
 * open across it until dsc_Logout. Ports 1..16, 0 for all; interface indexes 0..256. Addresses in
 * network order. Texts of 40-byte fields hold at most 39 characters (longer ones give -5). */
CFGLINK_API int dsc_SaveAndRestart(DeviceHandle h);
CFGLINK_API int dsc_Restart(DeviceHandle h);
CFGLINK_API int dsc_RunOrStopUserAp(DeviceHandle h, int run);
CFGLINK_API int dsc_ClearUserAP(DeviceHandle h);
CFGLINK_API int dsc_SetSDKDevFlag(DeviceHandle h, int mode);
CFGLINK_API int dsc_SetName(DeviceHandle h, const char* name);
CFGLINK_API int dsc_SetWatchdog(DeviceHandle h, int on);
CFGLINK_API int dsc_SetDebug(DeviceHandle h, int value);
CFGLINK_API int dsc_SetToFactoryDefault(DeviceHandle h);
/* The last octet of server_ip and ip2 neither 0 nor 255; the low byte of type 1 or 2. */
CFGLINK_API int dsc_SetChangeFirmware(DeviceHandle h, uint32_t server_ip, uint32_t a, uint32_t b,
                                      uint32_t ip2, int type);
CFGLINK_API int dsc_SetConsole(DeviceHandle h, int value);
CFGLINK_API int dsc_SetTime(DeviceHandle h, const DeviceTime* t);
/* Sends the calendar time in the module's form; the caller's record is not changed. */
CFGLINK_API int dsc_SetWinTime(DeviceHandle h, SYSTEMTIME* t);
CFGLINK_API int dsc_SetTimeServer(DeviceHandle h, const char* server);
CFGLINK_API int dsc_SetTimeZone(DeviceHandle h, int utc_offset_s, int zone_index);
/* zone_index 0..69; its offset comes from the library's table. */
CFGLINK_API int dsc_Set_TimeZone_Index(DeviceHandle h, int zone_index);
CFGLINK_API int dsc_Erase_APConfig_Bank(DeviceHandle h, int bank);
/* The low byte of length, 1..16, is the number of bytes taken from data. */
CFGLINK_API int dsc_SetMemValue(DeviceHandle h, uint32_t address, int kind, int length,
                                const void* data);
/* The last octet of ip neither 0 nor 255. */
CFGLINK_API int dsc_SetIP(DeviceHandle h, int if_index, uint32_t ip);
CFGLINK_API int dsc_SetNetmask(DeviceHandle h, int if_index, uint32_t mask);
CFGLINK_API int dsc_SetGateway(DeviceHandle h, int if_index, uint32_t gateway);
CFGLINK_API int dsc_SetIPConfig(DeviceHandle h, int if_index, int mode);
CFGLINK_API int dsc_SetIPLocation(DeviceHandle h, int if_index, const IPLocation* loc);
/* if_index 1..256. */
CFGLINK_API int dsc_SetDNS(DeviceHandle h, int if_index, uint32_t dns1, uint32_t dns2);
CFGLINK_API int dsc_SetSNMP(DeviceHandle h, const SNMPConfig* cfg);
CFGLINK_API int dsc_SetMailAlert(DeviceHandle h, const MailAlertConfig* cfg);
CFGLINK_API int dsc_SetPhyMode(DeviceHandle h, const uint8_t mode[2]);
CFGLINK_API int dsc_SetGraArp(DeviceHandle h, const GraArpConfig* cfg);
CFGLINK_API int dsc_SetSerialIOCtl(DeviceHandle h, int port, int baud_index, int line_control,
                                   int flow);
CFGLINK_API int dsc_SetSerialFIFO(DeviceHandle h, int port, int fifo);
CFGLINK_API int dsc_SetSerialInterface(DeviceHandle h, int port, int iface);
/* Names longer than 15 characters are cut. */
CFGLINK_API int dsc_SetSerialPortName(DeviceHandle h, int port, const char* name);
CFGLINK_API int dsc_SetOPMode(DeviceHandle h, int port, int mode);
CFGLINK_API int dsc_SetDataPacking(DeviceHandle h, int port, const DataPackingConfig* cfg);
CFGLINK_API int dsc_SetInactivityTime(DeviceHandle h, int port, int time);
/* Only the low 16 bits of time are sent. */
CFGLINK_API int dsc_SetTCPAlive(DeviceHandle h, int port, int time);
CFGLINK_API int dsc_SetDriverMode(DeviceHandle h, int port, const uint8_t* mode);
CFGLINK_API int dsc_SetTCPSvrMode(DeviceHandle h, int port, const TCPServerModeConfig* cfg);
CFGLINK_API int dsc_SetTCPCliMode(DeviceHandle h, int port, const TCPClientModeConfig* cfg);
CFGLINK_API int dsc_SetUDPMode(DeviceHandle h, int port, const UDPModeConfig* cfg);
/* Sends all 16 entries, then the switch; stops at the first request the module refuses. */
CFGLINK_API int dsc_SetIPFilter(DeviceHandle h, int enabled, const IPFilterEntry list[16]);
CFGLINK_API int dsc_SetAlert(DeviceHandle h, const AlertConfig* cfg);
CFGLINK_API int dsc_SetPortAlert(DeviceHandle h, int port, const PortAlertConfig* cfg);
CFGLINK_API int dsc_ClearLog(DeviceHandle h);
/* Channels first..end-1 from values[0..end-first-1]; first and end as dsc_GetDIOMode takes them. */
CFGLINK_API int dsc_SetDIOMode(DeviceHandle h, int first, int end, const int* values);
CFGLINK_API int dsc_SetDIOState(DeviceHandle h, int first, int end, const int* values);
CFGLINK_API int dsc_SetCmdState(DeviceHandle h, const int state[2]);
CFGLINK_API int dsc_SetModemSetting(DeviceHandle h, int value);
CFGLINK_API int dsc_SetDIOPort(DeviceHandle h, const int* value);
CFGLINK_API int dsc_SetPPPConfig(DeviceHandle h, int port, const PPPSettings* cfg);
/* Port 0 fills one entry per port the module reports (at most 16); a port 1..16 fills list[0]. */
CFGLINK_API int dsc_GetPPPConfig(DeviceHandle h, int port, PPPSettings* list);
/* count 0..16. */
CFGLINK_API int dsc_SetPPPAuthTable(DeviceHandle h, int count, const PPPAuthTable* table);
CFGLINK_API int dsc_GetPPPAuthTable(DeviceHandle h, int* count, PPPAuthTable* table);

/* Uploads and downloads over the login session. ProgressProc sees (command | 0x80000000, phase,
 * percent): phase 0 while a reply is awaited, 20 while data moves, 40 while the module writes;
 * the bank exchanges use the code 0x80000015. Returning 0 aborts with -4. The write phase lasts
 * at most the handle's write time-out (dsc_LibSetUpgTimeout), for files 2 seconds more. */
CFGLINK_API int dsc_Upgrade(DeviceHandle h, const char* path);
CFGLINK_API int dsc_UpgradeKernel(DeviceHandle h, const char* path);
CFGLINK_API int dsc_UpgradeAP(DeviceHandle h, const char* path);
CFGLINK_API int dsc_UpgradeFile(DeviceHandle h, const char* path);
/* A firmware file: its two sections in turn, sharing the write time-out by their lengths. -9 for
 * a file that is not a firmware file, before anything is sent. */
CFGLINK_API int dsc_UpgradeAPKernel(DeviceHandle h, const char* path);
/* As dsc_UpgradeAPKernel; when fs is set and its first byte is not 0, the file-system text at
 * the start of the first section must match fs->header (else -9). */
CFGLINK_API int dsc_Upgrade_WebKernel(DeviceHandle h, const char* path, const FsInfo* fs);
/* len 1 or more. */
CFGLINK_API int dsc_UpgradeAPConfig(DeviceHandle h, const void* data, int len);
CFGLINK_API int dsc_UpgradeAPConfig_NoErase(DeviceHandle h, const void* data, int len);
/* size 1 or more; what does not fit is read and dropped. *total receives the module's byte count
 * as soon as it is known, also when the data then fails. */
CFGLINK_API int dsc_RecvAPConfig(DeviceHandle h, void* buf, int size);
CFGLINK_API int dsc_RecvLog(DeviceHandle h, void* buf, int size, unsigned* total);
/* out->size receives the bytes stored (at most 32768; more from the module are dropped). */
CFGLINK_API int dsc_RecvAPConfig_Bank(DeviceHandle h, uint32_t a, uint32_t b, uint32_t c,
                                      APConfigBank* out);
/* offset + length at most 32768; at most length bytes are stored in buf. */
CFGLINK_API int dsc_RecvAPConfigBank(DeviceHandle h, int bank, uint32_t offset, void* buf,
                                     uint32_t length);
/* length 1..32768, else -1. */
CFGLINK_API int dsc_UpgradeAPConfig_Bank(DeviceHandle h, uint32_t length, int bank,
                                         const void* data);
/* length 0..32768, else -5. */
CFGLINK_API int dsc_UpgradeAPConfigBank(DeviceHandle h, int bank, const void* data,
                                        uint32_t length);

/* Extended commands. The queries need no login; the settings and files need one. Ports 1..16. */
CFGLINK_API int dsc_GetWLANStrengthLEDFunction(DeviceHandle h, int* value);
CFGLINK_API int dsc_GetRFC2217Config(DeviceHandle h, int port, uint16_t* tcp_port);
CFGLINK_API int dsc_GetNetSelect(DeviceHandle h, int* value);
CFGLINK_API int dsc_GetWlanNetworkType(DeviceHandle h, int* type);
CFGLINK_API int dsc_GetWlanProfile(DeviceHandle h, int a, int b, WlanProfile* p);
CFGLINK_API int dsc_GetWPAParameter(DeviceHandle h, int a, int b, WPAParameter* p);
CFGLINK_API int dsc_GetWlanStrength(DeviceHandle h, int* value);
CFGLINK_API int dsc_GetWlanSpeed(DeviceHandle h, int* value);
CFGLINK_API int dsc_SetWLANStrengthLEDFunction(DeviceHandle h, int value);
CFGLINK_API int dsc_SetNetSelect(DeviceHandle h, int value);
CFGLINK_API int dsc_SetWlanNetworkType(DeviceHandle h, int type);
CFGLINK_API int dsc_SetRFC2217Config(DeviceHandle h, int port, const uint16_t* tcp_port);
CFGLINK_API int dsc_SetAsyncIoctl(DeviceHandle h, int port, const AsyncIoctlConfig* cfg);
CFGLINK_API int dsc_SetWlanProfile(DeviceHandle h, int a, int b, const WlanProfile* p);
CFGLINK_API int dsc_SetWPAParameter(DeviceHandle h, int a, int b, const WPAParameter* p);
/* -6 when the file cannot be opened. */
CFGLINK_API int dsc_UploadWPAServerCertificate(DeviceHandle h, const char* path);
CFGLINK_API int dsc_UploadWPAUserCertificate(DeviceHandle h, const char* path);
CFGLINK_API int dsc_UploadWPAUserPrivateKey(DeviceHandle h, const char* path);
CFGLINK_API int dsc_DeleteWPAServerCertificate(DeviceHandle h);
CFGLINK_API int dsc_DeleteWPAUserCertificate(DeviceHandle h);
CFGLINK_API int dsc_DeleteWPAUserPrivateKey(DeviceHandle h);

/* IP-location reports: a UDP socket of the caller's on local_ip (network order; 0 for every
 * address) and port. Poll takes one waiting report without waiting: 1 parsed, -1 nothing (or not
 * a report), -3 socket failure. */
CFGLINK_API int dsc_IPLocationStart(int* sock, uint32_t local_ip, int port);
CFGLINK_API int dsc_IPLocationPoll(int sock, IPLocationReport* rep);
CFGLINK_API int dsc_IPLocationEnd(int sock);

#ifdef __cplusplus
}

static_assert(sizeof(DSINFO) == 28, "DSINFO is 28 bytes");
static_assert(sizeof(DeviceKey) == 12, "DeviceKey is 12 bytes");
static_assert(sizeof(KernelInfo) == 16, "KernelInfo is 16 bytes");
static_assert(sizeof(APInfo) == 56, "APInfo is 56 bytes");
static_assert(sizeof(FsInfo) == 48, "FsInfo is 48 bytes");
static_assert(sizeof(IfConfigEntry) == 16, "IfConfigEntry is 16 bytes");
static_assert(sizeof(IPLocation) == 44, "IPLocation is 44 bytes");
static_assert(sizeof(DeviceTime) == 16, "DeviceTime is 16 bytes");
static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME is 16 bytes");
static_assert(sizeof(SNMPConfig) == 164, "SNMPConfig is 164 bytes");
static_assert(sizeof(MailAlertConfig) == 364, "MailAlertConfig is 364 bytes");
static_assert(sizeof(NetstatEntry) == 16, "NetstatEntry is 16 bytes");
static_assert(sizeof(RouteEntry) == 20, "RouteEntry is 20 bytes");
static_assert(sizeof(AlertConfig) == 6, "AlertConfig is 6 bytes");
static_assert(sizeof(GraArpConfig) == 4, "GraArpConfig is 4 bytes");
static_assert(sizeof(PHYStatus) == 8, "PHYStatus is 8 bytes");
static_assert(sizeof(SerialIOCtl) == 8, "SerialIOCtl is 8 bytes");
static_assert(sizeof(SerialDataCount) == 16, "SerialDataCount is 16 bytes");
static_assert(sizeof(SerialLineStatus) == 1, "SerialLineStatus is 1 bytes");
static_assert(sizeof(DataPackingConfig) == 8, "DataPackingConfig is 8 bytes");
static_assert(sizeof(TCPServerModeConfig) == 8, "TCPServerModeConfig is 8 bytes");
static_assert(sizeof(TCPClientModeConfig) == 172, "TCPClientModeConfig is 172 bytes");
static_assert(sizeof(UDPModeConfig) == 52, "UDPModeConfig is 52 bytes");
static_assert(sizeof(IPFilterEntry) == 12, "IPFilterEntry is 12 bytes");
static_assert(sizeof(PortAlertConfig) == 4, "PortAlertConfig is 4 bytes");
static_assert(sizeof(PPPStatus) == 12, "PPPStatus is 12 bytes");
static_assert(sizeof(PPPStatistic) == 16, "PPPStatistic is 16 bytes");
static_assert(sizeof(PPPSettings) == 164, "PPPSettings is 164 bytes");
static_assert(sizeof(PPPAuthTable) == 576, "PPPAuthTable is 576 bytes");
static_assert(sizeof(APConfigBank) == 32772, "APConfigBank is 32772 bytes");
static_assert(sizeof(WlanProfile) == 68, "WlanProfile is 68 bytes");
static_assert(sizeof(WPAParameter) == 252, "WPAParameter is 252 bytes");
static_assert(sizeof(AsyncIoctlConfig) == 8, "AsyncIoctlConfig is 8 bytes");
static_assert(sizeof(IPLocationReport) == 64, "IPLocationReport is 64 bytes");
#else
_Static_assert(sizeof(DSINFO) == 28, "DSINFO is 28 bytes");
_Static_assert(sizeof(DeviceKey) == 12, "DeviceKey is 12 bytes");
_Static_assert(sizeof(KernelInfo) == 16, "KernelInfo is 16 bytes");
_Static_assert(sizeof(APInfo) == 56, "APInfo is 56 bytes");
_Static_assert(sizeof(FsInfo) == 48, "FsInfo is 48 bytes");
_Static_assert(sizeof(IfConfigEntry) == 16, "IfConfigEntry is 16 bytes");
_Static_assert(sizeof(IPLocation) == 44, "IPLocation is 44 bytes");
_Static_assert(sizeof(DeviceTime) == 16, "DeviceTime is 16 bytes");
_Static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME is 16 bytes");
_Static_assert(sizeof(SNMPConfig) == 164, "SNMPConfig is 164 bytes");
_Static_assert(sizeof(MailAlertConfig) == 364, "MailAlertConfig is 364 bytes");
_Static_assert(sizeof(NetstatEntry) == 16, "NetstatEntry is 16 bytes");
_Static_assert(sizeof(RouteEntry) == 20, "RouteEntry is 20 bytes");
_Static_assert(sizeof(AlertConfig) == 6, "AlertConfig is 6 bytes");
_Static_assert(sizeof(GraArpConfig) == 4, "GraArpConfig is 4 bytes");
_Static_assert(sizeof(PHYStatus) == 8, "PHYStatus is 8 bytes");
_Static_assert(sizeof(SerialIOCtl) == 8, "SerialIOCtl is 8 bytes");
_Static_assert(sizeof(SerialDataCount) == 16, "SerialDataCount is 16 bytes");
_Static_assert(sizeof(SerialLineStatus) == 1, "SerialLineStatus is 1 bytes");
_Static_assert(sizeof(DataPackingConfig) == 8, "DataPackingConfig is 8 bytes");
_Static_assert(sizeof(TCPServerModeConfig) == 8, "TCPServerModeConfig is 8 bytes");
_Static_assert(sizeof(TCPClientModeConfig) == 172, "TCPClientModeConfig is 172 bytes");
_Static_assert(sizeof(UDPModeConfig) == 52, "UDPModeConfig is 52 bytes");
_Static_assert(sizeof(IPFilterEntry) == 12, "IPFilterEntry is 12 bytes");
_Static_assert(sizeof(PortAlertConfig) == 4, "PortAlertConfig is 4 bytes");
_Static_assert(sizeof(PPPStatus) == 12, "PPPStatus is 12 bytes");
_Static_assert(sizeof(PPPStatistic) == 16, "PPPStatistic is 16 bytes");
_Static_assert(sizeof(PPPSettings) == 164, "PPPSettings is 164 bytes");
_Static_assert(sizeof(PPPAuthTable) == 576, "PPPAuthTable is 576 bytes");
_Static_assert(sizeof(APConfigBank) == 32772, "APConfigBank is 32772 bytes");
_Static_assert(sizeof(WlanProfile) == 68, "WlanProfile is 68 bytes");
_Static_assert(sizeof(WPAParameter) == 252, "WPAParameter is 252 bytes");
_Static_assert(sizeof(AsyncIoctlConfig) == 8, "AsyncIoctlConfig is 8 bytes");
_Static_assert(sizeof(IPLocationReport) == 64, "IPLocationReport is 64 bytes");
#endif

#endif /* CFGLINK_H */
