// The least program that writes the report: no C library and no start-up code, one write system
// call and one exit. Runs of classintro are measured against it.

#include "classintro_report.hpp"

#include <cstdint>

namespace {

constexpr std::int64_t kWrite = 1;
constexpr std::int64_t kExitGroup = 231;
constexpr std::int64_t kStdout = 1;
constexpr std::int64_t kSuccess = 0;

} // namespace

// The kernel starts the process here, since there is no C library to provide an entry point.
extern "C" [[noreturn]] void _start() // NOLINT(bugprone-reserved-identifier): the ELF entry point
{
    std::int64_t written = 0; // NOLINT(misc-const-correctness): the asm statement writes it
    asm volatile("syscall"
                 : "=a"(written)
                 : "a"(kWrite), "D"(kStdout), "S"(kReport.data()), "d"(kReport.size())
                 : "rcx", "r11", "memory");
    asm volatile("syscall" : : "a"(kExitGroup), "D"(kSuccess) : "rcx", "r11", "memory");
    __builtin_unreachable();
}
