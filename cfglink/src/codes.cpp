/*
 * Translates internal result codes into the DscResult values the exports return, merging several
 * causes into one.
 */
#include "codes.h"

#include "cfglink.h"

namespace cfglink {

int MapResult(int code) {
  switch (code) {
    case kSuccess: return DSC_OK;
    case kTimeout: return DSC_ERR_TIMEOUT;
    case kSocketError: return DSC_ERR_SOCKET;
    case kAborted: return DSC_ERR_ABORTED;
    case kStatus251: return DSC_ERR_ARGUMENT;
    case kStatus254: return DSC_ERR_STATUS254;
    case kStatus252or255: return DSC_ERR_FIRMWARE;
    case kFileError: return DSC_ERR_FILE;
    case kFirmwareInvalid: return DSC_ERR_FIRMWARE;
    // kRefused, kMismatch and kNoMemory have no case, so they end here with unknown codes.
    default: return DSC_ERR_DEVICE;
  }
}

}  // namespace cfglink
