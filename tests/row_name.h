// A row table as the instances of a parameterised test, so that each row
// passes or fails by its own name: its what, letters and digits kept and
// the rest made '_' (row N where it has none).
#ifndef MIRAST_TESTS_ROW_NAME_H
#define MIRAST_TESTS_ROW_NAME_H

#include <gtest/gtest.h>

#include <string>

inline std::string ParamName(const std::string &what, size_t index) {
  std::string name;
  for (const char c : what) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (kept) name += c;
    else if (!name.empty() && name.back() != '_') name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "row" + std::to_string(index) : name;
}

template <typename Row>
std::string RowName(const ::testing::TestParamInfo<Row> &info) {
  return ParamName(info.param.what, info.index);
}

#endif
