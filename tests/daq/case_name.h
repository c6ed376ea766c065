#pragma once
#include <gtest/gtest.h>

#include <string>

namespace daqtest {

// Names each case of a table after its name field.
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

}  // namespace daqtest
