// A row table as the instances of a parameterised test, so that each row
// passes or fails by its own name: its what, letters and digits kept and
// the rest made '_' (row N where it has none).
#ifndef MIRAST_TESTS_ROW_NAME_H
#define MIRAST_TESTS_ROW_NAME_H

#include <ctype.h>
#include <gtest/gtest.h>

#include <string>

// A character of punctuation quoted in a what, as a name spells it.
inline const char *Spelt(char c) {
  switch (c) {
    case '.': return "dot";
    case '/': return "slash";
    case '\\': return "backslash";
    case ':': return "colon";
    case '*': return "star";
    case '?': return "question";
    default: return "sign";
  }
}

inline std::string ParamName(const std::string &what, size_t index) {
  std::string name;
  auto word = [&name](const std::string &w) {
    if (!name.empty() && name.back() != '_') name += '_';
    name += w;
  };
  for (size_t i = 0; i < what.size(); ++i) {
    const char c = what[i];
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const size_t close = c == '\'' ? what.find('\'', i + 1) : std::string::npos;
    bool quotedPunctuation = close != std::string::npos && close > i + 1;
    for (size_t j = i + 1; quotedPunctuation && j < close; ++j)
      quotedPunctuation = !isalnum((unsigned char)what[j]);
    if (kept) {
      name += c;
    } else if (quotedPunctuation) {  // '..' is dotdot, not nothing
      std::string spelt;
      for (size_t j = i + 1; j < close; ++j) spelt += Spelt(what[j]);
      word(spelt);
      name += '_';
      i = close;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "row" + std::to_string(index) : name;
}

template <typename Row>
std::string RowName(const ::testing::TestParamInfo<Row> &info) {
  return ParamName(info.param.what, info.index);
}

#endif
