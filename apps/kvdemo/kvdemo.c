/* Lists the products whose driver plug-ins are installed in the driver folder beside this
 * program, with the number of devices each driver serves. Given a connection string
 * ("RX4070,127.0.0.1,502"), it then connects that device, reads its inputs, toggles its outputs
 * and reads the inputs again after each change, and disconnects. */
#include <stdio.h>
#include <string.h>

#include "kvlab/kvlab.h"

#define MAX_CHANNELS 64

static void ListProducts(void) {
  int count = 0;
  KvError result = Kvlab_GetSupportedProduct(NULL, &count);
  if (result != KVLAB_SUCCESS) {
    printf("no driver folder beside the program (result %08X)\n", (unsigned)result);
    return;
  }
  printf("%d installed product(s)\n", count);
  for (int i = 0; i < count; ++i) {
    char name[64];
    if (Kvlab_GetProductName((unsigned)i, name) == KVLAB_SUCCESS) {
      printf("  %s: %d device(s)\n", name, Kvlab_GetDeviceCount(name));
    }
  }
}

/* Channel 0 is the rightmost digit. */
static void PrintStates(const char* what, const unsigned char* states, int count) {
  printf("%-8s ", what);
  for (int i = count - 1; i >= 0; --i) putchar(states[i] ? '1' : '0');
  putchar('\n');
}

static int ReadInputs(KvlabDevice* device, int count) {
  unsigned char inputs[MAX_CHANNELS];
  KvError result = Kvlab_DiReadOnce(device, 0, count, inputs);
  if (result != KVLAB_SUCCESS) {
    printf("Kvlab_DiReadOnce failed (result %08X)\n", (unsigned)result);
    return 0;
  }
  PrintStates("inputs", inputs, count);
  return 1;
}

static int WriteOutputs(KvlabDevice* device, const unsigned char* outputs, int count) {
  KvError result = Kvlab_DoWriteOnce(device, 0, count, outputs);
  if (result != KVLAB_SUCCESS) {
    printf("Kvlab_DoWriteOnce failed (result %08X)\n", (unsigned)result);
    return 0;
  }
  PrintStates("outputs", outputs, count);
  return 1;
}

static int DriveDevice(const char* text) {
  KvlabDevice* device = NULL;
  KvError result = Kvlab_Create(text, &device);
  if (result != KVLAB_SUCCESS) {
    printf("Kvlab_Create(\"%s\") failed (result %08X)\n", text, (unsigned)result);
    return 1;
  }
  int ok = 0;
  /* A serial port that cannot be opened is reported here, a network connect by the error code. */
  result = Kvlab_NeedConnect(device, true);
  if (result == KVLAB_SUCCESS) result = Kvlab_GetErrorCode(device);
  if (result != KVLAB_SUCCESS) {
    printf("connecting %s failed (result %08X)\n", text, (unsigned)result);
  } else {
    int inputs = Kvlab_DiGetChMaxCount(device);
    int outputs = Kvlab_DoGetChMaxCount(device);
    printf("connected %s: %d inputs, %d outputs\n", text, inputs, outputs);
    if (inputs > MAX_CHANNELS) inputs = MAX_CHANNELS;
    if (outputs > MAX_CHANNELS) outputs = MAX_CHANNELS;

    unsigned char states[MAX_CHANNELS];
    memset(states, 0, sizeof states);
    ok = inputs > 0 && outputs > 0 && ReadInputs(device, inputs);
    /* Every other output on, then every output toggled, then all off again. */
    for (int i = 0; i < outputs; ++i) states[i] = (unsigned char)(i % 2 == 0);
    ok = ok && WriteOutputs(device, states, outputs) && ReadInputs(device, inputs);
    for (int i = 0; i < outputs; ++i) states[i] = (unsigned char)!states[i];
    ok = ok && WriteOutputs(device, states, outputs) && ReadInputs(device, inputs);
    memset(states, 0, sizeof states);
    ok = ok && WriteOutputs(device, states, outputs) && ReadInputs(device, inputs);
  }
  Kvlab_NeedConnect(device, false);
  Kvlab_Delete(device);
  return ok ? 0 : 1;
}

int main(int argc, char** argv) {
  char version[64];
  Kvlab_GetVersion(version);
  printf("kvlab %s\n", version);
  ListProducts();
  return argc > 1 ? DriveDevice(argv[1]) : 0;
}
