#pragma once
// Names each case of a table after its row's `name`.
#include <string>

struct CaseName {
  template <class Param>
  std::string operator()(const Param& info) const {
    return info.param.name;
  }
};
