# The report that classintro writes, byte for byte, as tests/report.txt holds it: the one copy
# that the tests, CI, the manual page and the benchmark read. Included by CMakeLists.txt and by
# the tests' project; classintro_embed_report(target) gives a program the header
# classintro_report.hpp, whose kReport is that text and kReportFile the file's path, made again
# when the file changes.
include_guard(GLOBAL)
set(CLASSINTRO_REPORT_FILE ${CMAKE_CURRENT_LIST_DIR}/../../tests/report.txt)
cmake_path(NORMAL_PATH CLASSINTRO_REPORT_FILE)

function(classintro_embed_report target)
  file(READ ${CLASSINTRO_REPORT_FILE} report)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}-report)
  file(CONFIGURE OUTPUT ${folder}/classintro_report.hpp @ONLY CONTENT [[
// Made by the build from tests/report.txt.
#pragma once
#include <string_view>
inline constexpr std::string_view kReport = R"report(@report@)report";
inline constexpr std::string_view kReportFile = R"path(@CLASSINTRO_REPORT_FILE@)path";
]])
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CLASSINTRO_REPORT_FILE})
  target_include_directories(${target} PRIVATE ${folder})
endfunction()
