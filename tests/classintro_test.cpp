// Black-box tests of classintro: each runs the built binary with its arguments, environment and
// standard descriptors set up as a user or a script might, and looks at the bytes it wrote, its
// standard error and how it ended.

#include "run.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kReport = "Welcome to the class.\n"
                                     "Your int number is 45.\n"
                                     "Your float number is 45.5.\n";

void expectReport(const Outcome& outcome)
{
    EXPECT_EQ(outcome.out, kReport);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.signal, 0);
}

template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

TEST(Report, IsTheThreeLinesOnStandardOutputAndNothingElse)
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

class Arguments : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(Arguments, AreIgnored)
{
    expectReport(run({.args = GetParam().args}));
}

INSTANTIATE_TEST_SUITE_P(
    AnyContent, Arguments,
    testing::Values(ArgumentsCase{"None", {}}, ArgumentsCase{"Help", {"--help"}},
                    ArgumentsCase{"Version", {"--version"}},
                    ArgumentsCase{"OptionLike", {"-", "--", "-n", "-x", "--output=/dev/null"}},
                    ArgumentsCase{"Empty", {""}},
                    ArgumentsCase{"NotUtf8", {"\xff\xfe", "caf\xe9", "\x80"}},
                    ArgumentsCase{"Thousands", numberedArguments(5000)},
                    ArgumentsCase{"OneVeryLong", {std::string(100000, 'x')}}),
    caseName<ArgumentsCase>);

TEST(Environment, EmptyChangesNothing)
{
    expectReport(run({.env = std::vector<std::string>{}}));
}

// A German locale generated for these tests alone: it writes 45.5 as "45,5" and groups digits
// with full stops, so a program that adopted the environment's locale would show it.
class GermanLocale : public testing::TestWithParam<std::string> {
public:
    // localedef takes a second or more and CTest runs each case in a process of its own, so the
    // locale is made once and kept in the build tree. It is made beside its place and moved in,
    // so that cases running in parallel never see half of it.
    static void SetUpTestSuite()
    {
        const std::filesystem::path locale = std::filesystem::path(kLocales) / kName;
        if (std::filesystem::exists(locale / "LC_NUMERIC")) {
            return;
        }
        const std::string localedef = findProgram("localedef");
        if (localedef.empty()) {
            skipReason() = "localedef is not available (Debian package libc-bin)";
            return;
        }
        std::filesystem::create_directories(kLocales);
        std::string scratch = std::string(kLocales) + "/making-XXXXXX";
        if (mkdtemp(scratch.data()) == nullptr) {
            skipReason() =
                "cannot make a directory in " + std::string(kLocales) + ": " + std::strerror(errno);
            return;
        }
        const std::string made = scratch + "/" + kName;
        const Outcome outcome =
            run({.command = {localedef}, .args = {"-i", "de_DE", "-f", "UTF-8", made}});
        // Where the move fails, a case running in parallel has just put its own copy in place.
        if (std::rename(made.c_str(), locale.c_str()) != 0 &&
            !std::filesystem::exists(locale / "LC_NUMERIC")) {
            skipReason() = std::string("localedef could not make ") + kName +
                           " (its sources come with the Debian package locales): " + outcome.err;
        }
        std::filesystem::remove_all(scratch);
    }

protected:
    void SetUp() override
    {
        if (!skipReason().empty()) {
            GTEST_SKIP() << skipReason();
        }
    }

    static std::vector<std::string> environmentSetting(const std::string& variable)
    {
        return {std::string("LOCPATH=") + kLocales, variable + "=" + kName};
    }

private:
    static constexpr const char* kLocales = CLASSINTRO_TEST_LOCALES;
    static constexpr const char* kName = "de_DE.UTF-8";
    static std::string& skipReason()
    {
        static std::string reason;
        return reason;
    }
};

// Without this, the case below would pass for a program that adopts the locale whenever the
// locale itself failed to load.
TEST_P(GermanLocale, ChangesHowAnotherProgramWritesNumbers)
{
    const Outcome formatted = run({.command = {findProgram("printf")},
                                   .args = {"%'d %.1f", "1000", "45.5"},
                                   .env = environmentSetting(GetParam())});
    EXPECT_EQ(formatted.out, "1.000 45,5");
}

TEST_P(GermanLocale, ChangesNothingInTheReport)
{
    expectReport(run({.env = environmentSetting(GetParam())}));
}

INSTANTIATE_TEST_SUITE_P(SetThrough, GermanLocale, testing::Values("LC_ALL", "LANG"),
                         [](const testing::TestParamInfo<std::string>& variable) {
                             return variable.param;
                         });

// Each way of running the program returns what reached its standard output and how it ended.
struct WayOfRunning {
    std::string name;
    Outcome (*run)();
};

Outcome withStdinClosed()
{
    return run({.in = kClosed});
}

Outcome withStdinAtDevNull()
{
    const Fd devNull = openFile("/dev/null", O_RDONLY);
    return run({.in = devNull.get()});
}

Outcome withStdinATerminal()
{
    const Terminal terminal = openTerminal();
    return run({.in = terminal.slave.get()});
}

Outcome withStdinAPipeWhoseWriterStaysOpen()
{
    const Pipe pipe = makePipe();
    return run({.in = pipe.read.get()});
}

class StandardInput : public testing::TestWithParam<WayOfRunning> {};

TEST_P(StandardInput, IsNotRead)
{
    expectReport(GetParam().run());
}

INSTANTIATE_TEST_SUITE_P(AnyKind, StandardInput,
                         testing::Values(WayOfRunning{"Closed", withStdinClosed},
                                         WayOfRunning{"DevNull", withStdinAtDevNull},
                                         WayOfRunning{"Terminal", withStdinATerminal},
                                         WayOfRunning{"IdlePipe",
                                                      withStdinAPipeWhoseWriterStaysOpen}),
                         caseName<WayOfRunning>);

Outcome withStdoutToPipe()
{
    return run({});
}

Outcome withStdoutToRegularFile()
{
    std::string path = (std::filesystem::temp_directory_path() / "classintro-out-XXXXXX").string();
    Fd file(mkostemp(path.data(), O_CLOEXEC));
    EXPECT_GE(file.get(), 0) << path << ": " << std::strerror(errno);
    unlink(path.c_str());
    Outcome outcome = run({.out = file.get()});
    lseek(file.get(), 0, SEEK_SET);
    outcome.out = readAll(file);
    return outcome;
}

Outcome withStdoutToRawTerminal()
{
    Terminal terminal = openTerminal();
    Outcome outcome = run({.out = terminal.slave.get()});
    terminal.slave.reset();
    outcome.out = readAll(terminal.master);
    return outcome;
}

class StandardOutput : public testing::TestWithParam<WayOfRunning> {};

TEST_P(StandardOutput, GetsTheSameBytes)
{
    expectReport(GetParam().run());
}

INSTANTIATE_TEST_SUITE_P(AnyKind, StandardOutput,
                         testing::Values(WayOfRunning{"Pipe", withStdoutToPipe},
                                         WayOfRunning{"RegularFile", withStdoutToRegularFile},
                                         WayOfRunning{"RawTerminal", withStdoutToRawTerminal}),
                         caseName<WayOfRunning>);

// A sequenced-packet socket keeps each write as a record of its own, which shows how the
// program handed its output over.
TEST(StandardOutput, GetsEachLineInAWriteOfItsOwn)
{
    std::array<int, 2> ends{};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()), 0);
    const Fd reader(ends[0]);
    Fd writer(ends[1]);

    const Outcome outcome = run({.out = writer.get()});
    writer.reset();

    std::vector<std::string> records;
    std::array<char, 4096> record{};
    ssize_t got = 0;
    while ((got = recv(reader.get(), record.data(), record.size(), MSG_DONTWAIT)) > 0) {
        records.emplace_back(record.data(), static_cast<size_t>(got));
    }
    EXPECT_EQ(records,
              (std::vector<std::string>{"Welcome to the class.\n", "Your int number is 45.\n",
                                        "Your float number is 45.5.\n"}));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
}

struct FailureCase {
    std::string name;
    Outcome (*run)();
    int status;
    int signal;
    std::string err;
};

Outcome withStdoutToDevFull()
{
    const Fd full = openFile("/dev/full", O_WRONLY);
    return run({.out = full.get()});
}

Outcome withStdoutClosed()
{
    return run({.out = kClosed});
}

Outcome withStdoutAndStderrClosed()
{
    return run({.out = kClosed, .err = kClosed});
}

Outcome withStdoutToPipeWithoutReader(bool ignoreSigpipe)
{
    Pipe pipe = makePipe();
    pipe.read.reset();
    return run({.out = pipe.write.get(), .ignoreSigpipe = ignoreSigpipe});
}

class WriteFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(WriteFailure, IsReportedAndEndsTheRunBadly)
{
    const FailureCase& failure = GetParam();
    const Outcome outcome = failure.run();
    EXPECT_EQ(outcome.err, failure.err);
    EXPECT_EQ(outcome.status, failure.status);
    EXPECT_EQ(outcome.signal, failure.signal);
}

INSTANTIATE_TEST_SUITE_P(
    OfStandardOutput, WriteFailure,
    testing::Values(FailureCase{"DevFull", withStdoutToDevFull, 1, 0,
                                "classintro: write error: No space left on device\n"},
                    FailureCase{"StdoutClosed", withStdoutClosed, 1, 0,
                                "classintro: write error: Bad file descriptor\n"},
                    FailureCase{"StdoutAndStderrClosed", withStdoutAndStderrClosed, 1, 0, ""},
                    FailureCase{"PipeWithoutReader",
                                [] { return withStdoutToPipeWithoutReader(false); }, -1, SIGPIPE,
                                ""},
                    FailureCase{"PipeWithoutReaderSigpipeIgnored",
                                [] { return withStdoutToPipeWithoutReader(true); }, 1, 0,
                                "classintro: write error: Broken pipe\n"}),
    caseName<FailureCase>);

// How the binary itself was made, as binutils for its target show it.
enum class Tool { Readelf, Objdump };

struct ShapeCase {
    std::string name;
    Tool tool;
    std::string option;  // the table or listing to show
    std::string pattern; // for one line of it
    bool present;
    bool onlyWhenStatic = false;
    std::string onlyOn; // the processor the case is for; empty: any
};

class BinaryShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(BinaryShape, IsAsBuilt)
{
    const ShapeCase& shape = GetParam();
    const std::string tool = shape.tool == Tool::Readelf ? CLASSINTRO_READELF : CLASSINTRO_OBJDUMP;
    if (tool.empty()) {
        GTEST_SKIP() << "readelf or objdump is not available (Debian package binutils)";
    }
    if (shape.onlyWhenStatic && !CLASSINTRO_LINKS_STATIC) {
        GTEST_SKIP() << "this build links classintro dynamically";
    }
    const Outcome shown = run({.command = {tool}, .args = {"-W", shape.option, programPath()}});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const std::regex pattern(shape.pattern);
    std::istringstream lines(shown.out);
    bool found = false;
    for (std::string line; std::getline(lines, line);) {
        found = found || std::regex_search(line, pattern);
    }
    EXPECT_EQ(found, shape.present) << shape.pattern << " in:\n" << shown.out;
}

// The cases that apply to the processor classintro is built for.
std::vector<ShapeCase> shapesOfThisTarget()
{
    std::vector<ShapeCase> shapes{
        {.name = "PositionIndependent",
         .tool = Tool::Readelf,
         .option = "--file-header",
         .pattern = R"(Type:\s+DYN\b)",
         .present = true},
        {.name = "NoInterpreter",
         .tool = Tool::Readelf,
         .option = "--program-headers",
         .pattern = R"(^\s*INTERP\b)",
         .present = false,
         .onlyWhenStatic = true},
        {.name = "NoSharedLibraries",
         .tool = Tool::Readelf,
         .option = "--dynamic",
         .pattern = R"(\(NEEDED\))",
         .present = false,
         .onlyWhenStatic = true},
        {.name = "ReadOnlyAfterRelocation",
         .tool = Tool::Readelf,
         .option = "--program-headers",
         .pattern = R"(^\s*GNU_RELRO\b)",
         .present = true},
        {.name = "BoundNow",
         .tool = Tool::Readelf,
         .option = "--dynamic",
         .pattern = R"(\(FLAGS\)\s.*\bBIND_NOW\b)",
         .present = true},
        {.name = "NonExecutableStack",
         .tool = Tool::Readelf,
         .option = "--program-headers",
         .pattern = R"(^\s*GNU_STACK\s.*\sRW\s+0x[0-9a-f]+$)",
         .present = true},
        // Pointer authentication signs return addresses where -mbranch-protection was used.
        {.name = "ReturnAddressesSigned",
         .tool = Tool::Objdump,
         .option = "--disassemble",
         .pattern = R"(\spaciasp\b)",
         .present = true,
         .onlyOn = "aarch64"},
    };
    std::erase_if(shapes, [](const ShapeCase& shape) {
        return !shape.onlyOn.empty() && shape.onlyOn != CLASSINTRO_TARGET_PROCESSOR;
    });
    return shapes;
}

INSTANTIATE_TEST_SUITE_P(ReadByBinutils, BinaryShape, testing::ValuesIn(shapesOfThisTarget()),
                         caseName<ShapeCase>);

} // namespace
