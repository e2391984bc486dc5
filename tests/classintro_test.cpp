// Black-box tests of classintro: each runs the built binary with its arguments, environment and
// standard descriptors set up as a user or a script might, and looks at the bytes it wrote, its
// standard error and how it ended.

#include "case_name.hpp"
#include "classintro_report.hpp"
#include "run.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The report, one line to an element, each with its newline.
const std::vector<std::string>& reportLines()
{
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> split;
        for (size_t start = 0; start < kReport.size();) {
            const size_t end = std::min(kReport.find('\n', start), kReport.size() - 1) + 1;
            split.emplace_back(kReport.substr(start, end - start));
            start = end;
        }
        return split;
    }();
    return lines;
}

// The report's first lines, whole.
std::string firstLines(size_t count)
{
    std::string lines;
    for (size_t line = 0; line < count; ++line) {
        lines += reportLines().at(line);
    }
    return lines;
}

void expectReport(const Outcome& outcome)
{
    EXPECT_EQ(outcome.out, std::string(kReport)) << "the report, as " << kReportFile << " holds it";
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.signal, 0);
}

std::string writeError(std::string_view reason)
{
    return "classintro: write error: " + std::string(reason) + "\n";
}

// Said once in each run of the tests, so that every log names the program it tested.
class ProgramUnderTest : public testing::Environment {
public:
    void SetUp() override
    {
        std::cout << "classintro under test: " << programPath() << ", "
                  << (!CLASSINTRO_LINKS_STATIC ? "linked dynamically"
                      : CLASSINTRO_LINKS_PIE   ? "a static PIE"
                                               : "static, at a fixed address");
        if (const std::vector<std::string> command = programCommand(); command.size() > 1) {
            std::cout << ", run by " << command.front();
        }
        std::cout << "\n";
    }
};
// GoogleTest owns the environment, and fails the run if setting it up throws.
// NOLINTBEGIN(cert-err58-cpp,cppcoreguidelines-owning-memory)
[[maybe_unused]] const testing::Environment* const kProgramUnderTest =
    testing::AddGlobalTestEnvironment(new ProgramUnderTest);
// NOLINTEND(cert-err58-cpp,cppcoreguidelines-owning-memory)

// Every case runs classintro, and skips, saying why, where it cannot run.
class ProgramCase : public testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = whyTheProgramCannotRun(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
};

// A table of such cases, each row a Case.
template <typename Case>
class ProgramTable : public ProgramCase, public testing::WithParamInterface<Case> {
};

// The baseline: no arguments, the test's own environment, /dev/null as standard input, pipes as
// standard output and error. Each case below differs from it in what it sets up.
class Report : public ProgramCase {};

TEST_F(Report, IsTheThreeLinesOnStandardOutputAndNothingElse)
{
    expectReport(run({}));
}

struct ArgumentsCase {
    std::string name;
    std::vector<std::string> args;
};

std::vector<std::string> numberedArguments(int count)
{
    std::vector<std::string> args;
    for (int i = 1; i <= count; ++i) {
        args.push_back("argument" + std::to_string(i));
    }
    return args;
}

class Arguments : public ProgramTable<ArgumentsCase> {};

TEST_P(Arguments, AreIgnored)
{
    expectReport(run({.args = GetParam().args}));
}

INSTANTIATE_TEST_SUITE_P(
    AnyContent, Arguments,
    testing::Values(ArgumentsCase{"Help", {"--help"}}, ArgumentsCase{"Version", {"--version"}},
                    ArgumentsCase{"OptionLike", {"-", "--", "-n", "-x", "--output=/dev/null"}},
                    ArgumentsCase{"Empty", {""}},
                    ArgumentsCase{"NotUtf8", {"\xff\xfe", "caf\xe9", "\x80"}},
                    ArgumentsCase{"Thousands", numberedArguments(5000)},
                    ArgumentsCase{"OneVeryLong", {std::string(100000, 'x')}}),
    caseName<ArgumentsCase>);

struct EnvironmentCase {
    std::string name;
    std::vector<std::string> env;
};

class Environment : public ProgramTable<EnvironmentCase> {};

TEST_P(Environment, ChangesNothingInTheReport)
{
    expectReport(run({.env = GetParam().env}));
}

// A locale that is named but not installed: a program that loads the user's locale without
// expecting it to fail (std::locale("") throws) ends here.
INSTANTIATE_TEST_SUITE_P(AnyValue, Environment,
                         testing::Values(EnvironmentCase{"Empty", {}},
                                         EnvironmentCase{"LcAllNotInstalled",
                                                         {"LC_ALL=xx_XX.UTF-8"}},
                                         EnvironmentCase{"LangNotInstalled", {"LANG=xx_XX.UTF-8"}}),
                         caseName<EnvironmentCase>);

// What a program shows that adopted the German locale below: how it writes numbers, or the C
// library's messages, as the controls write them (tests/locale_control.cpp).
struct LocaleEffect {
    const char* name;
    bool (*shownIn)(const std::string& out);
};

constexpr LocaleEffect kGermanNumbers{
    .name = "the locale's number format (1.000 45,5)",
    .shownIn = [](const std::string& out) { return out.starts_with("1.000 45,5\n"); }};
constexpr LocaleEffect kGermanMessages{
    .name = "the C library's German messages", .shownIn = [](const std::string& out) {
        return out.ends_with("\nAuf dem Gerät ist kein Speicherplatz mehr verfügbar\n");
    }};

// Runs a control: a program built for classintro's target that adopts the environment's locale,
// run as classintro is, since a target's C library may refuse a locale that the build machine's
// takes (one in the other byte order).
Outcome runTheLocaleControl(const char* control, const std::vector<std::string>& env)
{
    return run({.command = targetCommand(control), .env = env});
}

// A German locale made for these tests alone, by the test GermanLocale.Made before them (see
// CMakeLists.txt) in the target's byte order: it writes 45.5 as "45,5", groups digits with full
// stops and gives the C library's error messages in German, so a program that adopted the
// environment's locale would show it.
class GermanLocale : public ProgramTable<std::string> {
protected:
    void SetUp() override
    {
        ProgramCase::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (const std::string why = whyNoLocale(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }

    static std::vector<std::string> environment()
    {
        return {std::string("LOCPATH=") + CLASSINTRO_LOCALES, GetParam() + "=" + kName};
    }

    // glibc's messages in German, without which its errors are in English under any locale, so
    // that a program that adopted the locale could not be told from one that did not.
    static std::string whyNoGermanMessages()
    {
        const char* catalogue = "/usr/share/locale/de/LC_MESSAGES/libc.mo";
        if (std::filesystem::exists(catalogue)) {
            return {};
        }
        return std::string("the C library's German messages, ") + catalogue +
               ", are not installed (Debian package libc-l10n)";
    }

    // Where classintro passed a case that looks for an effect of the locale, whether it could
    // have failed: only if a program linked as classintro is shows that effect, as the control
    // linked so does. In a program linked statically with glibc, std::locale("") takes the
    // locale's name but keeps C's number format (glibc 2.36 and GCC 12's libstdc++), so there the
    // case skips and says so, where the control linked dynamically shows the effect; where
    // neither control shows it, the locale did not load, and the case fails. A failure stands.
    static void expectThePassToShow(const LocaleEffect& effect)
    {
        if (HasFailure()) {
            return;
        }
        const Outcome linkedAsClassintro =
            runTheLocaleControl(CLASSINTRO_LOCALE_CONTROL, environment());
        if (effect.shownIn(linkedAsClassintro.out)) {
            return;
        }
        const Outcome linkedDynamically =
            runTheLocaleControl(CLASSINTRO_DYNAMIC_LOCALE_CONTROL, environment());
        if (!effect.shownIn(linkedDynamically.out)) {
            ADD_FAILURE() << "the German locale did not load: no control shows " << effect.name
                          << ":\n"
                          << linkedAsClassintro.out << linkedAsClassintro.err;
            return;
        }
        GTEST_SKIP() << "a program linked as classintro is does not show " << effect.name
                     << ", though one linked dynamically does, so this case could not fail "
                        "here: a build linked dynamically (CLASSINTRO_STATIC off) runs it";
    }

private:
    static constexpr const char* kName = "de_DE.UTF-8";

    static std::string whyNoLocale()
    {
        const std::filesystem::path made = std::filesystem::path(CLASSINTRO_LOCALES) / kName;
        if (std::filesystem::exists(made / "LC_NUMERIC") &&
            std::filesystem::exists(made / "LC_MESSAGES")) {
            return {};
        }
        // Where it could not make the locale, the test that makes it says why in this file.
        std::ifstream unmade(std::filesystem::path(CLASSINTRO_LOCALES) / "unmade");
        const std::string why{std::istreambuf_iterator<char>(unmade), {}};
        return !why.empty()
                   ? why
                   : made.string() + " is not made: ctest makes it (ctest -R GermanLocale)";
    }
};

// Without these two, the cases below them would pass for a program that adopts the locale
// whenever the locale itself failed to load for the target: the control linked dynamically shows
// what the target's C library makes of it.
TEST_P(GermanLocale, ChangesHowAnotherProgramWritesNumbers)
{
    const Outcome formatted = runTheLocaleControl(CLASSINTRO_DYNAMIC_LOCALE_CONTROL, environment());
    EXPECT_TRUE(kGermanNumbers.shownIn(formatted.out)) << formatted.out << formatted.err;
}

TEST_P(GermanLocale, ChangesHowAnotherProgramReportsAWriteError)
{
    if (const std::string why = whyNoGermanMessages(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const Outcome reported = runTheLocaleControl(CLASSINTRO_DYNAMIC_LOCALE_CONTROL, environment());
    EXPECT_TRUE(kGermanMessages.shownIn(reported.out)) << reported.out << reported.err;
}

TEST_P(GermanLocale, ChangesNothingInTheReport)
{
    expectReport(run({.env = environment()}));
    expectThePassToShow(kGermanNumbers);
}

TEST_P(GermanLocale, LeavesTheWriteErrorInEnglish)
{
    if (const std::string why = whyNoGermanMessages(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const Fd full = openFile("/dev/full", O_WRONLY);
    const Outcome outcome = run({.env = environment(), .out = full});
    EXPECT_EQ(outcome.err, writeError("No space left on device"));
    EXPECT_EQ(outcome.status, 1);
    expectThePassToShow(kGermanMessages);
}

INSTANTIATE_TEST_SUITE_P(SetThrough, GermanLocale, testing::Values("LC_ALL", "LANG"),
                         [](const testing::TestParamInfo<std::string>& variable) {
                             return variable.param;
                         });

// Each way of running the program returns what reached its standard output and how it ended.
struct WayOfRunning {
    std::string name;
    Outcome (*run)();
    // Why it cannot be done here, or empty; unset: it can be done anywhere.
    std::string (*unavailable)() = nullptr;
};

std::string whyUnavailable(const WayOfRunning& way)
{
    return way.unavailable != nullptr ? way.unavailable() : "";
}

Outcome withStdinClosed()
{
    return run({.in = Closed{}});
}

// What standard input holds for whatever reads it after the program.
constexpr std::string_view kNextInput = "next\n";

// A file that holds data is left as it was given: unread, at its start, with its status flags
// (as in: (classintro >/dev/null; cat) <file).
Outcome withStdinAFileHoldingData()
{
    const Fd file = anonymousFile();
    EXPECT_EQ(write(file.get(), kNextInput.data(), kNextInput.size()),
              static_cast<ssize_t>(kNextInput.size()));
    lseek(file.get(), 0, SEEK_SET);
    const int flags = fcntl(file.get(), F_GETFL);
    Outcome outcome = run({.in = file});
    EXPECT_EQ(lseek(file.get(), 0, SEEK_CUR), 0) << "standard input was read";
    EXPECT_EQ(fcntl(file.get(), F_GETFL), flags) << "standard input's status flags changed";
    return outcome;
}

Outcome withStdinATerminal()
{
    const Terminal terminal = openTerminal();
    return run({.in = terminal.slave});
}

Outcome withStdinAPipeWhoseWriterStaysOpen()
{
    const Pipe pipe = makePipe();
    return run({.in = pipe.read});
}

// A pipe that holds data keeps it all, its writer still open, for whatever reads it next (as in:
// printf 'next\n' | (classintro >/dev/null; cat)).
Outcome withStdinAPipeHoldingData()
{
    const Pipe pipe = makePipe();
    EXPECT_EQ(write(pipe.write.get(), kNextInput.data(), kNextInput.size()),
              static_cast<ssize_t>(kNextInput.size()));
    Outcome outcome = run({.in = pipe.read});
    fcntl(pipe.read.get(), F_SETFL, O_NONBLOCK);
    std::array<char, 2 * kNextInput.size()> left{};
    const ssize_t got = read(pipe.read.get(), left.data(), left.size());
    EXPECT_EQ(std::string_view(left.data(), static_cast<size_t>(std::max<ssize_t>(got, 0))),
              kNextInput)
        << "standard input was read";
    return outcome;
}

class StandardInput : public ProgramTable<WayOfRunning> {};

TEST_P(StandardInput, IsNotRead)
{
    if (const std::string why = whyUnavailable(GetParam()); !why.empty()) {
        GTEST_SKIP() << why;
    }
    expectReport(GetParam().run());
}

INSTANTIATE_TEST_SUITE_P(
    AnyKind, StandardInput,
    testing::Values(WayOfRunning{"Closed", withStdinClosed},
                    WayOfRunning{"FileHoldingData", withStdinAFileHoldingData},
                    WayOfRunning{"Terminal", withStdinATerminal, whyNoTerminal},
                    WayOfRunning{"IdlePipe", withStdinAPipeWhoseWriterStaysOpen},
                    WayOfRunning{"PipeHoldingData", withStdinAPipeHoldingData}),
    caseName<WayOfRunning>);

// Runs with standard output to the regular file given, and returns what the file holds.
Outcome withStdoutTo(Fd file, Invocation how)
{
    how.out = file;
    Outcome outcome = run(std::move(how));
    lseek(file.get(), 0, SEEK_SET);
    outcome.out = readAll(file);
    return outcome;
}

Outcome withStdoutToRegularFile()
{
    return withStdoutTo(anonymousFile(), {});
}

Outcome withStdoutToRawTerminal()
{
    Terminal terminal = openTerminal();
    Outcome outcome = run({.out = terminal.slave});
    terminal.slave.reset();
    outcome.out = readAll(terminal.master);
    return outcome;
}

// A pipe that whatever runs next writes to as well is left with its status flags as given: one
// left non-blocking would fail that writer's writes with EAGAIN whenever the pipe is full (as in:
// { classintro; dd if=/dev/zero bs=1M count=1; } | (sleep 1; wc -c)).
Outcome withStdoutToASharedPipe()
{
    Pipe pipe = makePipe();
    const int flags = fcntl(pipe.write.get(), F_GETFL);
    Outcome outcome = run({.out = pipe.write});
    EXPECT_EQ(fcntl(pipe.write.get(), F_GETFL), flags) << "standard output's status flags changed";
    pipe.write.reset();
    outcome.out = readAll(pipe.read);
    return outcome;
}

// Nothing goes to standard error on success, so its absence must change nothing.
Outcome withStderrClosed()
{
    return run({.err = Closed{}});
}

class StandardOutput : public ProgramTable<WayOfRunning> {};

TEST_P(StandardOutput, GetsTheSameBytes)
{
    if (const std::string why = whyUnavailable(GetParam()); !why.empty()) {
        GTEST_SKIP() << why;
    }
    expectReport(GetParam().run());
}

INSTANTIATE_TEST_SUITE_P(AnyKind, StandardOutput,
                         testing::Values(WayOfRunning{"RegularFile", withStdoutToRegularFile},
                                         WayOfRunning{"RawTerminal", withStdoutToRawTerminal,
                                                      whyNoTerminal},
                                         WayOfRunning{"SharedPipe", withStdoutToASharedPipe},
                                         WayOfRunning{"StderrClosed", withStderrClosed}),
                         caseName<WayOfRunning>);

// A sequenced-packet socket keeps each write as a record of its own, which shows how the
// program handed its output over.
TEST_F(StandardOutput, GetsEachLineInAWriteOfItsOwn)
{
    std::array<int, 2> ends{};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()), 0);
    const Fd reader(ends[0]);
    Fd writer(ends[1]);

    const Outcome outcome = run({.out = writer});
    writer.reset();

    std::vector<std::string> records;
    std::array<char, 4096> record{};
    ssize_t got = 0;
    while ((got = recv(reader.get(), record.data(), record.size(), MSG_DONTWAIT)) > 0) {
        records.emplace_back(record.data(), static_cast<size_t>(got));
    }
    EXPECT_EQ(records, reportLines());
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
}

struct FailureCase {
    std::string name;
    Outcome (*run)();
    int status;
    int signal;
    std::string err;
    // Why it cannot be done here, or empty; unset: it can be done anywhere.
    std::string (*unavailable)() = nullptr;
};

Outcome withStdoutToDevFull()
{
    const Fd full = openFile("/dev/full", O_WRONLY);
    return run({.out = full});
}

Outcome withStdoutClosed()
{
    return run({.out = Closed{}});
}

Outcome withStdoutAndStderrClosed()
{
    return run({.out = Closed{}, .err = Closed{}});
}

Outcome withStdoutToPipeWithoutReader(bool ignoreSigpipe)
{
    Pipe pipe = makePipe();
    pipe.read.reset();
    return run({.out = pipe.write, .ignoreSigpipe = ignoreSigpipe});
}

// The first line's write fails once, as a write to a descriptor that another process made
// non-blocking may, and every write after it goes through, so a program that carried on, or
// wrote the line again, would write the report and hide the loss.
Outcome withTheFirstLineFailingOnceWithEagain()
{
    return withStdoutTo(
        anonymousFile(),
        {.failedCall = FailedCall{.number = SYS_write,
                                  .error = EAGAIN,
                                  .size = static_cast<unsigned>(reportLines()[0].size()),
                                  .once = true}});
}

class WriteFailure : public ProgramTable<FailureCase> {};

TEST_P(WriteFailure, IsReportedAndEndsTheRunBadly)
{
    const FailureCase& failure = GetParam();
    if (failure.unavailable != nullptr) {
        if (const std::string why = failure.unavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    const Outcome outcome = failure.run();
    // No line after the one that failed, where the test can read what arrived.
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, failure.err);
    EXPECT_EQ(outcome.status, failure.status);
    EXPECT_EQ(outcome.signal, failure.signal);
}

INSTANTIATE_TEST_SUITE_P(
    OfStandardOutput, WriteFailure,
    testing::Values(
        FailureCase{"DevFull", withStdoutToDevFull, 1, 0, writeError("No space left on device")},
        FailureCase{"StdoutClosed", withStdoutClosed, 1, 0, writeError("Bad file descriptor")},
        FailureCase{"StdoutAndStderrClosed", withStdoutAndStderrClosed, 1, 0, ""},
        FailureCase{"PipeWithoutReader", [] { return withStdoutToPipeWithoutReader(false); }, -1,
                    SIGPIPE, ""},
        FailureCase{"PipeWithoutReaderSigpipeIgnored",
                    [] { return withStdoutToPipeWithoutReader(true); }, 1, 0,
                    writeError("Broken pipe")},
        FailureCase{"FirstLineOnceWithEagain", withTheFirstLineFailingOnceWithEagain, 1, 0,
                    writeError("Resource temporarily unavailable"), whyCallsCannotFailOnce}),
    caseName<FailureCase>);

// A file that takes only the lines before one: the write of that line fails, as on a full disk,
// but every write before it succeeds.
class LineWriteFailure : public ProgramTable<size_t> {};

TEST_P(LineWriteFailure, LeavesTheLinesBeforeItWholeAndIsReported)
{
    const std::string before = firstLines(GetParam());
    const Outcome outcome = withStdoutTo(anonymousFile(), {.fileSizeLimit = before.size()});
    EXPECT_EQ(outcome.out, before);
    EXPECT_EQ(outcome.err, writeError("File too large"));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.signal, 0);
}

INSTANTIATE_TEST_SUITE_P(OfEachLine, LineWriteFailure,
                         testing::Range<size_t>(0, reportLines().size()),
                         [](const testing::TestParamInfo<size_t>& before) {
                             return "Line" + std::to_string(before.param + 1);
                         });

class CloseFailure : public ProgramCase {};

// Network filesystems, FUSE and quotas may report a failed write-back only when the file is
// closed; here the close of standard output fails with EIO, and no other call fails.
TEST_F(CloseFailure, IsReportedAfterTheWholeReport)
{
    const std::string unavailable = whyCallsCannotFail();
    if (!unavailable.empty()) {
        GTEST_SKIP() << unavailable;
    }
    const Outcome outcome = withStdoutTo(
        anonymousFile(), {.failedCall = FailedCall{.number = SYS_close, .error = EIO}});
    EXPECT_EQ(outcome.out, std::string(kReport)) << "the report, as " << kReportFile << " holds it";
    EXPECT_EQ(outcome.err, writeError("Input/output error"));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.signal, 0);
}

// Where the writes failed already, their error is the one to report, not the close's after it.
TEST_F(CloseFailure, AfterAFailedWriteLeavesTheWriteErrorReported)
{
    const std::string unavailable = whyCallsCannotFail();
    if (!unavailable.empty()) {
        GTEST_SKIP() << unavailable;
    }
    const Fd full = openFile("/dev/full", O_WRONLY);
    const Outcome outcome =
        run({.out = full, .failedCall = FailedCall{.number = SYS_close, .error = EIO}});
    EXPECT_EQ(outcome.err, writeError("No space left on device"));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.signal, 0);
}

} // namespace
