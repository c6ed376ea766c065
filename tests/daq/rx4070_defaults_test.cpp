// The RX4070 acquires no buffered data and has no analog outputs: through kvlab, its device
// answers buffered reads and correction points with the base class's defaults.
#include <gtest/gtest.h>

#include "kvlab/kvlab.h"

namespace {

TEST(Rx4070Defaults, BufferedReadsAndCorrectionPointsThroughKvlab) {
  KvlabDevice* device = nullptr;
  ASSERT_EQ(Kvlab_Create("RX4070", &device), KVLAB_SUCCESS);
  ASSERT_NE(device, nullptr);

  uint8_t buffer[8] = {};
  for (unsigned size : {1u, 4u, 8u}) {
    unsigned got = 99;
    EXPECT_EQ(Kvlab_SFRead(device, size, buffer, &got), KVLAB_E_INVALID_ARGUMENT) << size;
    EXPECT_EQ(got, 99u);
  }
  unsigned waiting = 99;
  EXPECT_EQ(Kvlab_SFGetCanReadBytesCount(device, &waiting), Kvlab_GetErrorCode(device));
  EXPECT_EQ(waiting, 0u);
  unsigned groups = 99;
  EXPECT_EQ(Kvlab_BufferGetGcFromBc(device, 8, &groups), KVLAB_E_NOT_SUPPORTED);
  EXPECT_EQ(groups, 99u);

  int count = 99;
  EXPECT_EQ(Kvlab_DaGetPwlCount(device, &count), KVLAB_SUCCESS);
  EXPECT_EQ(count, 0);
  int codes[2] = {-1, -1};
  EXPECT_EQ(Kvlab_DaGetPwlCode(device, 0, 1, codes), KVLAB_E_INVALID_ARGUMENT);
  EXPECT_EQ(codes[0], -1);

  EXPECT_EQ(Kvlab_Delete(device), KVLAB_SUCCESS);
}

}  // namespace
