/* Calls kvlab through its public header alone: consumer <folder that does not exist> */
#include <stdio.h>
#include <string.h>

#include <kvlab/kvlab.h>

/* CHECK returns 1 from the enclosing function at the first false condition and prints that
   condition's source text, so it works only inside main and stops at the first failed expectation. */
#define CHECK(condition)                                  \
  do {                                                    \
    if (!(condition)) {                                   \
      fprintf(stderr, "consumer: failed: %s\n", #condition); \
      return 1;                                           \
    }                                                     \
  } while (0)

int main(int argc, char** argv) {
  char version[64];
  KvlabDevice* device = NULL;
  int count = -1;
  CHECK(argc == 2);
  CHECK(Kvlab_GetVersion(version) == KVLAB_SUCCESS);
  CHECK(strlen(version) > 0);
  /* A null name must be refused as an invalid argument and leave device at NULL. */
  CHECK(Kvlab_Create(NULL, &device) == KVLAB_E_INVALID_ARGUMENT && device == NULL);
  CHECK(Kvlab_Delete(NULL) == KVLAB_E_INVALID_HANDLE);
  CHECK(Kvlab_DiGetChMaxCount(NULL) == 0);
  /* count starts at -1 so the check can see that a lookup in a folder that does not exist writes
     nothing into it. */
  CHECK(Kvlab_GetSupportedProduct(argv[1], &count) == KVLAB_E_PATH_NOT_FOUND && count == -1);
  Kvlab_DebugPrint("consumer %d\n", 1);
  printf("C consumer linked kvlab %s\n", version);
  return 0;
}
