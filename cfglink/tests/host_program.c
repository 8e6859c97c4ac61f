/* A host program in plain C, as a user of the library writes one: search, attach every module
 * found, switch its locate signal on and off, refresh its record, detach. Prints one line per
 * module and exits 0 when every call succeeded. */
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "cfglink.h"

#define MAX_FOUND 64

static DSINFO found[MAX_FOUND];
static int count;

static int OnModule(const DSINFO* rec) {
  if (rec != NULL && count < MAX_FOUND) found[count++] = *rec; /* valid during the call only */
  return 1;
}

int main(void) {
  dsc_SetSearchOpt(200, 2);
  int r = dsc_EnumSearch(0, OnModule);
  if (r != DSC_OK) {
    fprintf(stderr, "search failed: %d\n", r);
    return 1;
  }
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    DeviceHandle h;
    if ((r = dsc_Attach(&found[i], &h)) != DSC_OK) {
      fprintf(stderr, "attach failed: %d\n", r);
      return 1;
    }
    dsc_LibSetTimeout(h, 300, 3);
    int on = dsc_Locate(h, 1);
    int off = dsc_Locate(h, 0);
    DSINFO rec = found[i];
    int refresh = dsc_GetDSINFO(h, &rec);
    struct in_addr ip = {rec.reply_address};
    printf("module %s ap_id %08x locate %d %d refresh %d\n", inet_ntoa(ip), (unsigned)rec.ap_id,
           on, off, refresh);
    if (on != DSC_OK || off != DSC_OK || refresh != DSC_OK) ++failures;
    dsc_Detach(h);
  }
  printf("found %d\n", count);
  return failures == 0 ? 0 : 1;
}
