// Internal result codes of the transport and the handlers, and their mapping to DscResult.
#pragma once

namespace cfglink {

enum Code : int {
  kSuccess = 1,
  kRefused = 0,          // session command refused, or a malformed session reply
  kMismatch = -1,        // a reply that does not fit the request
  kTimeout = -11,        // no reply within the allowed waits; session status 253
  kSocketError = -12,    // socket, option, bind, send, poll, connect or receive failure
  kAborted = -13,        // ProgressProc or SearchProc returned 0
  kStatus251 = -14,
  kStatus254 = -15,
  kStatus252or255 = -17,
  kNoMemory = -19,       // the search could not allocate a record
  kFileError = -16,      // a file could not be opened or read
  kFirmwareInvalid = -18,  // not a firmware file, or one that does not hold its sections
};

// The fixed mapping from internal codes to the DscResult of the exports.
int MapResult(int code);

}  // namespace cfglink
