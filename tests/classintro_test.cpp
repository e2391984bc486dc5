// Black-box tests of classintro: each runs the built binary with its arguments, environment and
// standard descriptors set up as a user or a script might, and looks at the bytes it wrote, its
// standard error and how it ended.

#include "run.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The report, one line to an element, each with its newline.
constexpr std::array<std::string_view, 3> kLines{
    "Welcome to the class.\n", "Your int number is 45.\n", "Your float number is 45.5.\n"};

// The report's first lines, whole.
std::string firstLines(size_t count)
{
    std::string lines;
    for (size_t line = 0; line < count; ++line) {
        lines += kLines.at(line);
    }
    return lines;
}

void expectReport(const Outcome& outcome)
{
    EXPECT_EQ(outcome.out, firstLines(kLines.size()));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.signal, 0);
}

std::string writeError(std::string_view reason)
{
    return "classintro: write error: " + std::string(reason) + "\n";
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

// A German locale made for these tests alone: it writes 45.5 as "45,5", groups digits with full
// stops and gives the C library's error messages in German, so a program that adopted the
// environment's locale would show it.
class GermanLocale : public testing::TestWithParam<std::string> {
public:
    // CTest runs each case in a process of its own, and each makes the locale afresh in a
    // temporary folder of its own.
    static void SetUpTestSuite()
    {
        const std::string localedef = findProgram("localedef");
        if (localedef.empty()) {
            skipReason() = "localedef is not available (Debian package libc-bin)";
            return;
        }
        folder() = std::make_unique<TemporaryFolder>();
        if (folder()->path().empty()) {
            skipReason() = "there is no temporary folder to make the locale in";
            return;
        }
        const std::filesystem::path made = folder()->path() / kName;
        const Outcome outcome =
            run({.command = {localedef}, .args = {"-i", "de_DE", "-f", "UTF-8", made.string()}});
        // Without its sources, localedef fails and may leave an empty folder behind.
        if (outcome.status != 0 || !std::filesystem::exists(made / "LC_NUMERIC") ||
            !std::filesystem::exists(made / "LC_MESSAGES")) {
            skipReason() = std::string("localedef could not make ") + kName +
                           " (its sources come with the Debian package locales): " + outcome.out +
                           outcome.err;
        }
    }

    static void TearDownTestSuite() { folder().reset(); }

protected:
    void SetUp() override
    {
        if (!skipReason().empty()) {
            GTEST_SKIP() << skipReason();
        }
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

    static std::vector<std::string> environmentSetting(const std::string& variable)
    {
        return {"LOCPATH=" + folder()->path().string(), variable + "=" + kName};
    }

private:
    static constexpr const char* kName = "de_DE.UTF-8";
    static std::unique_ptr<TemporaryFolder>& folder()
    {
        static std::unique_ptr<TemporaryFolder> locales;
        return locales;
    }
    static std::string& skipReason()
    {
        static std::string reason;
        return reason;
    }
};

// Without these two, the cases below them would pass for a program that adopts the locale
// whenever the locale itself failed to load.
TEST_P(GermanLocale, ChangesHowAnotherProgramWritesNumbers)
{
    const Outcome formatted = run({.command = {findProgram("printf")},
                                   .args = {"%'d %.1f", "1000", "45.5"},
                                   .env = environmentSetting(GetParam())});
    EXPECT_EQ(formatted.out, "1.000 45,5");
}

TEST_P(GermanLocale, ChangesHowAnotherProgramReportsAWriteError)
{
    if (const std::string why = whyNoGermanMessages(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const Fd full = openFile("/dev/full", O_WRONLY);
    const Outcome reported = run({.command = {findProgram("echo")},
                                  .args = {"45"},
                                  .env = environmentSetting(GetParam()),
                                  .out = full});
    EXPECT_TRUE(reported.err.ends_with(": Auf dem Gerät ist kein Speicherplatz mehr verfügbar\n"))
        << reported.err;
}

TEST_P(GermanLocale, ChangesNothingInTheReport)
{
    expectReport(run({.env = environmentSetting(GetParam())}));
}

TEST_P(GermanLocale, LeavesTheWriteErrorInEnglish)
{
    if (const std::string why = whyNoGermanMessages(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const Fd full = openFile("/dev/full", O_WRONLY);
    const Outcome outcome = run({.env = environmentSetting(GetParam()), .out = full});
    EXPECT_EQ(outcome.err, writeError("No space left on device"));
    EXPECT_EQ(outcome.status, 1);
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

Outcome withStdinAtDevNull()
{
    const Fd devNull = openFile("/dev/null", O_RDONLY);
    return run({.in = devNull});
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

class StandardInput : public testing::TestWithParam<WayOfRunning> {};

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
                    WayOfRunning{"DevNull", withStdinAtDevNull},
                    WayOfRunning{"Terminal", withStdinATerminal, whyNoTerminal},
                    WayOfRunning{"IdlePipe", withStdinAPipeWhoseWriterStaysOpen}),
    caseName<WayOfRunning>);

Outcome withStdoutToPipe()
{
    return run({});
}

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

// Nothing goes to standard error on success, so its absence must change nothing.
Outcome withStderrClosed()
{
    return run({.err = Closed{}});
}

class StandardOutput : public testing::TestWithParam<WayOfRunning> {};

TEST_P(StandardOutput, GetsTheSameBytes)
{
    if (const std::string why = whyUnavailable(GetParam()); !why.empty()) {
        GTEST_SKIP() << why;
    }
    expectReport(GetParam().run());
}

INSTANTIATE_TEST_SUITE_P(AnyKind, StandardOutput,
                         testing::Values(WayOfRunning{"Pipe", withStdoutToPipe},
                                         WayOfRunning{"RegularFile", withStdoutToRegularFile},
                                         WayOfRunning{"RawTerminal", withStdoutToRawTerminal,
                                                      whyNoTerminal},
                                         WayOfRunning{"StderrClosed", withStderrClosed}),
                         caseName<WayOfRunning>);

// A sequenced-packet socket keeps each write as a record of its own, which shows how the
// program handed its output over.
TEST(StandardOutput, GetsEachLineInAWriteOfItsOwn)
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
    EXPECT_EQ(records, std::vector<std::string>(kLines.begin(), kLines.end()));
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
    testing::Values(
        FailureCase{"DevFull", withStdoutToDevFull, 1, 0, writeError("No space left on device")},
        FailureCase{"StdoutClosed", withStdoutClosed, 1, 0, writeError("Bad file descriptor")},
        FailureCase{"StdoutAndStderrClosed", withStdoutAndStderrClosed, 1, 0, ""},
        FailureCase{"PipeWithoutReader", [] { return withStdoutToPipeWithoutReader(false); }, -1,
                    SIGPIPE, ""},
        FailureCase{"PipeWithoutReaderSigpipeIgnored",
                    [] { return withStdoutToPipeWithoutReader(true); }, 1, 0,
                    writeError("Broken pipe")}),
    caseName<FailureCase>);

// A file that takes only the lines before one: the write of that line fails, as on a full disk,
// but every write before it succeeds.
class LineWriteFailure : public testing::TestWithParam<size_t> {};

TEST_P(LineWriteFailure, LeavesTheLinesBeforeItWholeAndIsReported)
{
    const std::string before = firstLines(GetParam());
    const Outcome outcome = withStdoutTo(anonymousFile(), {.fileSizeLimit = before.size()});
    EXPECT_EQ(outcome.out, before);
    EXPECT_EQ(outcome.err, writeError("File too large"));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.signal, 0);
}

INSTANTIATE_TEST_SUITE_P(OfEachLine, LineWriteFailure, testing::Range<size_t>(0, kLines.size()),
                         [](const testing::TestParamInfo<size_t>& before) {
                             return "Line" + std::to_string(before.param + 1);
                         });

// Network filesystems, FUSE and quotas may report a failed write-back only when the file is
// closed; here the close of standard output fails with EIO, and no other call fails.
TEST(CloseFailure, IsReportedAfterTheWholeReport)
{
    const std::string unavailable = whyCloseCannotFail();
    if (!unavailable.empty()) {
        GTEST_SKIP() << unavailable;
    }
    const Outcome outcome = withStdoutTo(anonymousFile(), {.closeOfStdoutFails = true});
    EXPECT_EQ(outcome.out, firstLines(kLines.size()));
    EXPECT_EQ(outcome.err, writeError("Input/output error"));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.signal, 0);
}

// Where the writes failed already, their error is the one to report, not the close's after it.
TEST(CloseFailure, AfterAFailedWriteLeavesTheWriteErrorReported)
{
    const std::string unavailable = whyCloseCannotFail();
    if (!unavailable.empty()) {
        GTEST_SKIP() << unavailable;
    }
    const Fd full = openFile("/dev/full", O_WRONLY);
    const Outcome outcome = run({.out = full, .closeOfStdoutFails = true});
    EXPECT_EQ(outcome.err, writeError("No space left on device"));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.signal, 0);
}

// How the binary itself was made, as binutils for its target show it.
enum class Tool { Readelf, Objdump };

struct ShapeCase {
    std::string name;
    Tool tool;
    std::string option;  // the table or listing to show
    std::string pattern; // for one line of it
    std::string after;   // for the line before that one; empty: any line
    bool present;
    bool onlyWhenStatic = false;
    std::string onlyOn; // the processor the case is for; empty: any
    // A pattern for one line that shows the table holds what the case reads, and why the case
    // cannot be judged where no line has it; empty: the case always applies.
    std::string appliesWhen;
    std::string otherwise;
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
    // GNU readelf and llvm-readelf take -W for wide lines; GNU objdump would read it as --dwarf.
    // llvm-objdump, which clang's builds find, names GNU objdump's --disassemble=SYMBOL otherwise.
    std::vector<std::string> args{shape.option, programPath()};
    const std::string disassembleOne = "--disassemble=";
    if (shape.tool == Tool::Readelf) {
        args.insert(args.begin(), "-W");
    } else if (std::filesystem::path(tool).filename().string().starts_with("llvm-") &&
               shape.option.starts_with(disassembleOne)) {
        args.front() = "--disassemble-symbols=" + shape.option.substr(disassembleOne.size());
    }
    const Outcome shown = run({.command = {tool}, .args = args});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const auto anyLine = [&shown](const std::string& pattern, const std::string& after) {
        const std::regex regex(pattern);
        const std::regex before(after);
        std::istringstream lines(shown.out);
        bool found = false;
        bool follows = after.empty();
        for (std::string line; !found && std::getline(lines, line);) {
            found = follows && std::regex_search(line, regex);
            follows = after.empty() || std::regex_search(line, before);
        }
        return found;
    };
    if (!shape.appliesWhen.empty() && !anyLine(shape.appliesWhen, "")) {
        GTEST_SKIP() << shape.otherwise;
    }
    EXPECT_EQ(anyLine(shape.pattern, shape.after), shape.present)
        << shape.pattern << " after " << shape.after << " in:\n"
        << shown.out;
}

// The cases that apply to the processor classintro is built for.
std::vector<ShapeCase> shapesOfThisTarget()
{
    std::vector<ShapeCase> shapes{
        // Where the target's C library has no start file for a static PIE (rcrt1.o), the static
        // build is a plain static executable, loaded at a fixed address: EXEC, not DYN.
        CLASSINTRO_LINKS_PIE ? ShapeCase{.name = "PositionIndependent",
                                         .tool = Tool::Readelf,
                                         .option = "--file-header",
                                         .pattern = R"(Type:\s+DYN\b)",
                                         .present = true}
                             : ShapeCase{.name = "StaticAtAFixedAddress",
                                         .tool = Tool::Readelf,
                                         .option = "--file-header",
                                         .pattern = R"(Type:\s+EXEC\b)",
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
        {.name = "NonExecutableStack",
         .tool = Tool::Readelf,
         .option = "--program-headers",
         // GNU readelf gives the alignment as 0x10 and, for lld's binaries, as 0.
         .pattern = R"(^\s*GNU_STACK\s.*\sRW\s+(0x)?[0-9a-f]+$)",
         .present = true},
        // main has no array and takes no local's address, so -fstack-protector-strong gives no
        // function of the program's own a canary, and the code cannot show the flag. GCC records
        // its options in the debug information's producer string (-grecord-gcc-switches, on
        // with -g).
        {.name = "StackProtectorCompiledIn",
         .tool = Tool::Readelf,
         .option = "--string-dump=.debug_str",
         .pattern = R"(\bGNU C\S* \S+ .*\s-fstack-protector-strong(\s|$))",
         .present = true,
         .appliesWhen = R"(\bGNU C\S* \S+ .*\s-g\S*(\s|$))",
         .otherwise = "the binary has no debug information that records its compiler's options "
                      "(GCC records them with -g; clang does not)"},
        // main allocates no frame large or variable enough to be probed: GCC, which gives the
        // flag on every target, records it there too.
        {.name = "StackClashProtectionCompiledIn",
         .tool = Tool::Readelf,
         .option = "--string-dump=.debug_str",
         .pattern = R"(\bGNU C\S* \S+ .*\s-fstack-clash-protection(\s|$))",
         .present = true,
         .appliesWhen = R"(\bGNU C\S* \S+ .*\s-g\S*(\s|$))",
         .otherwise = "the binary has no debug information that records its compiler's options "
                      "(GCC records them with -g; clang does not)"},
        // -fcf-protection starts each function that may be reached indirectly with a landing pad.
        {.name = "LandingPadAtMain",
         .tool = Tool::Objdump,
         .option = "--disassemble=main",
         .pattern = R"(\sendbr64\b)",
         .after = R"(<main>:$)",
         .present = true,
         .onlyOn = "x86_64"},
        {.name = "LandingPadAtMain",
         .tool = Tool::Objdump,
         .option = "--disassemble=main",
         .pattern = R"(\sendbr32\b)",
         .after = R"(<main>:$)",
         .present = true,
         .onlyOn = "i686"},
        // Pointer authentication signs return addresses where -mbranch-protection was used.
        {.name = "ReturnAddressesSigned",
         .tool = Tool::Objdump,
         .option = "--disassemble",
         .pattern = R"(\spaciasp\b)",
         .present = true,
         .onlyOn = "aarch64"},
    };
    // Binding every symbol at start-up needs a dynamic section, which a static non-PIE has not:
    // it has nothing to bind.
    if (CLASSINTRO_LINKS_PIE) {
        shapes.push_back({.name = "BoundNow",
                          .tool = Tool::Readelf,
                          .option = "--dynamic",
                          .pattern = R"(\(FLAGS\)\s.*\bBIND_NOW\b)",
                          .present = true});
    }
    std::erase_if(shapes, [](const ShapeCase& shape) {
        return !shape.onlyOn.empty() && shape.onlyOn != CLASSINTRO_TARGET_PROCESSOR;
    });
    return shapes;
}

INSTANTIATE_TEST_SUITE_P(ReadByBinutils, BinaryShape, testing::ValuesIn(shapesOfThisTarget()),
                         caseName<ShapeCase>);

} // namespace
