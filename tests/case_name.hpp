// The name GoogleTest gives a row of a table of cases: the row's own name.
#pragma once

#include <gtest/gtest.h>

#include <string>

template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}
