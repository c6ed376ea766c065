/* Lists the products whose driver plug-ins are installed in the driver folder beside this
 * program, with the number of devices each driver serves. */
#include <stdio.h>

#include "kvlab/kvlab.h"

int main(void) {
  char version[64];
  Kvlab_GetVersion(version);
  printf("kvlab %s\n", version);

  int count = 0;
  KvError result = Kvlab_GetSupportedProduct(NULL, &count);
  if (result != KVLAB_SUCCESS) {
    printf("no driver folder beside the program (result %08X)\n", (unsigned)result);
    return 1;
  }
  printf("%d installed product(s)\n", count);
  for (int i = 0; i < count; ++i) {
    char name[64];
    if (Kvlab_GetProductName((unsigned)i, name) == KVLAB_SUCCESS) {
      printf("  %s: %d device(s)\n", name, Kvlab_GetDeviceCount(name));
    }
  }
  return 0;
}
