// Black-box tests of intro: each runs the built binary with its arguments, environment and
// standard descriptors set up as a user or a script might, and looks at the bytes it wrote, its
// standard error and how it ended.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view kReport = "Welcome to the class.\n"
                                     "Your int number is 45.\n"
                                     "Your float number is 45.5.\n";

// Long enough for a sanitizer or valgrind run, short enough that a program that waits for
// input fails its case quickly.
constexpr auto kRunDeadline = std::chrono::seconds(10);

// An owned file descriptor, closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Descriptors the test itself opens are close-on-exec, so that the program sees only the three
// standard descriptors it is given.
Fd openFile(const char* path, int flags)
{
    Fd fd(open(path, flags | O_CLOEXEC));
    EXPECT_GE(fd.get(), 0) << path << ": " << std::strerror(errno);
    return fd;
}

struct Pipe {
    Fd read;
    Fd write;
};

Pipe makePipe()
{
    std::array<int, 2> ends{};
    EXPECT_EQ(pipe2(ends.data(), O_CLOEXEC), 0) << std::strerror(errno);
    return {Fd(ends[0]), Fd(ends[1])};
}

// A pseudo-terminal in raw mode, so that what the program writes to it arrives unchanged.
struct Terminal {
    Fd master;
    Fd slave;
};

Terminal openTerminal()
{
    int master = -1;
    int slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
    Terminal terminal{Fd(master), Fd(slave)};
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios mode{};
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    return terminal;
}

// Reads what a descriptor has ready, and closes it at its end.
void readReady(Fd& from, std::string& bytes)
{
    std::array<char, 4096> chunk{};
    const ssize_t got = read(from.get(), chunk.data(), chunk.size());
    if (got > 0) {
        bytes.append(chunk.data(), static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        from.reset();
    }
}

// Reads a descriptor to its end, and closes it; a terminal's master ends with EIO once its slave
// is closed.
std::string readAll(Fd& from)
{
    std::string bytes;
    while (from.get() >= 0) {
        readReady(from, bytes);
    }
    return bytes;
}

// What a standard descriptor of the program is, besides a descriptor of the test's own.
constexpr int kCapture = -1; // a pipe whose contents the run returns
constexpr int kClosed = -2;  // not open at all
constexpr int kDevNull = -3; // /dev/null

struct Invocation {
    std::string program = INTRO_PATH;
    std::vector<std::string> args;               // after argv[0]
    std::optional<std::vector<std::string>> env; // the whole environment; unset: the test's own
    int in = kDevNull;
    int out = kCapture;
    int err = kCapture;
    bool ignoreSigpipe = false;
};

struct Outcome {
    std::string out; // what reached standard output, where the test could read it
    std::string err;
    int status = -1; // the exit status, or -1 when a signal ended the run
    int signal = 0;  // the signal that ended the run, or 0
};

std::vector<char*> cStrings(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    std::transform(strings.begin(), strings.end(), std::back_inserter(pointers),
                   [](std::string& text) { return text.data(); });
    pointers.push_back(nullptr);
    return pointers;
}

// In the child: installs the three standard descriptors (a negative source closes it), leaves
// nothing else open, restores SIGPIPE as asked, and runs the program.
[[noreturn]] void execChild(const std::array<int, 3>& sources, bool ignoreSigpipe,
                            const std::vector<char*>& argv, char* const* envp)
{
    // Move every source out of the way first, so that installing one cannot overwrite another.
    std::array<int, 3> moved{};
    std::transform(sources.begin(), sources.end(), moved.begin(),
                   [](int source) { return source < 0 ? -1 : fcntl(source, F_DUPFD_CLOEXEC, 3); });
    int target = 0;
    for (const int source : moved) {
        if (source < 0) {
            close(target);
        } else {
            dup2(source, target);
        }
        ++target;
    }
    close_range(3, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    if (signal(SIGPIPE, ignoreSigpipe ? SIG_IGN : SIG_DFL) != SIG_ERR &&
        sigprocmask(SIG_SETMASK, &none, nullptr) == 0) {
        execve(argv.front(), argv.data(), envp);
    }
    _exit(127);
}

// Reads the captured pipes (closed ones are passed over) to their ends; false if the deadline
// came first.
bool drain(Fd& outPipe, std::string& out, Fd& errPipe, std::string& err,
           std::chrono::steady_clock::time_point deadline)
{
    while (outPipe.get() >= 0 || errPipe.get() >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        std::array<pollfd, 2> waiting{{{outPipe.get(), POLLIN, 0}, {errPipe.get(), POLLIN, 0}}};
        if (left.count() <= 0 ||
            (poll(waiting.data(), waiting.size(), static_cast<int>(left.count())) < 0 &&
             errno != EINTR)) {
            return false;
        }
        if (waiting[0].revents != 0) {
            readReady(outPipe, out);
        }
        if (waiting[1].revents != 0) {
            readReady(errPipe, err);
        }
    }
    return true;
}

// Runs the program as asked and returns what came out and how it ended. A run that has not
// ended by the deadline is killed and fails the test.
Outcome run(Invocation how)
{
    std::vector<std::string> argStrings{how.program};
    argStrings.insert(argStrings.end(), how.args.begin(), how.args.end());
    std::vector<char*> argv = cStrings(argStrings);
    std::vector<char*> envp;
    if (how.env) {
        envp = cStrings(*how.env);
    }

    Fd devNull = openFile("/dev/null", O_RDWR);
    Pipe outPipe = how.out == kCapture ? makePipe() : Pipe{};
    Pipe errPipe = how.err == kCapture ? makePipe() : Pipe{};
    const auto source = [&](int setting, const Fd& capture) {
        switch (setting) {
        case kCapture:
            return capture.get();
        case kClosed:
            return -1;
        case kDevNull:
            return devNull.get();
        default:
            return setting;
        }
    };
    const std::array<int, 3> sources{source(how.in, Fd()), source(how.out, outPipe.write),
                                     source(how.err, errPipe.write)};

    const auto deadline = std::chrono::steady_clock::now() + kRunDeadline;
    const pid_t pid = fork();
    if (pid == 0) {
        execChild(sources, how.ignoreSigpipe, argv, how.env ? envp.data() : environ);
    }
    Outcome outcome;
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return outcome;
    }
    outPipe.write.reset();
    errPipe.write.reset();

    bool ended = drain(outPipe.read, outcome.out, errPipe.read, outcome.err, deadline);
    int status = 0;
    pid_t waited = 0;
    while (ended && (waited = waitpid(pid, &status, WNOHANG)) == 0) {
        ended = std::chrono::steady_clock::now() < deadline;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended) {
        ADD_FAILURE() << how.program << " did not end within "
                      << std::chrono::seconds(kRunDeadline).count() << " s";
        kill(pid, SIGKILL);
        waited = waitpid(pid, &status, 0);
    }
    if (waited != pid) {
        ADD_FAILURE() << "waitpid: " << std::strerror(errno);
    } else if (WIFEXITED(status)) {
        outcome.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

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

// Finds a program on PATH; empty when there is none.
std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = dirs.find(':', start);
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string::npos) {
            return {};
        }
        start = end + 1;
    }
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
            run({.program = localedef, .args = {"-i", "de_DE", "-f", "UTF-8", made}});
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
    static constexpr const char* kLocales = INTRO_TEST_LOCALES;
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
    const Outcome formatted = run({.program = findProgram("printf"),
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
    std::string path = (std::filesystem::temp_directory_path() / "intro-out-XXXXXX").string();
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
                                "intro: write error: No space left on device\n"},
                    FailureCase{"StdoutClosed", withStdoutClosed, 1, 0,
                                "intro: write error: Bad file descriptor\n"},
                    FailureCase{"StdoutAndStderrClosed", withStdoutAndStderrClosed, 1, 0, ""},
                    FailureCase{"PipeWithoutReader",
                                [] { return withStdoutToPipeWithoutReader(false); }, -1, SIGPIPE,
                                ""},
                    FailureCase{"PipeWithoutReaderSigpipeIgnored",
                                [] { return withStdoutToPipeWithoutReader(true); }, 1, 0,
                                "intro: write error: Broken pipe\n"}),
    caseName<FailureCase>);

// How the binary itself was made, as readelf shows it.
struct ShapeCase {
    std::string name;
    std::string table;   // readelf's option for the table to show
    std::string pattern; // for one line of that table
    bool present;
    bool onlyWhenStatic;
};

class BinaryShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(BinaryShape, IsAsBuilt)
{
    const ShapeCase& shape = GetParam();
    if (std::string(INTRO_READELF).empty()) {
        GTEST_SKIP() << "readelf is not available (Debian package binutils)";
    }
    if (shape.onlyWhenStatic && !INTRO_LINKS_STATIC) {
        GTEST_SKIP() << "this build links intro dynamically";
    }
    const Outcome shown = run({.program = INTRO_READELF, .args = {"-W", shape.table, INTRO_PATH}});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const std::regex pattern(shape.pattern);
    std::istringstream lines(shown.out);
    bool found = false;
    for (std::string line; std::getline(lines, line);) {
        found = found || std::regex_search(line, pattern);
    }
    EXPECT_EQ(found, shape.present) << shape.pattern << " in:\n" << shown.out;
}

INSTANTIATE_TEST_SUITE_P(
    ReadByReadelf, BinaryShape,
    testing::Values(ShapeCase{"PositionIndependent", "--file-header", R"(Type:\s+DYN\b)", true,
                              false},
                    ShapeCase{"NoInterpreter", "--program-headers", R"(^\s*INTERP\b)", false, true},
                    ShapeCase{"NoSharedLibraries", "--dynamic", R"(\(NEEDED\))", false, true},
                    ShapeCase{"ReadOnlyAfterRelocation", "--program-headers", R"(^\s*GNU_RELRO\b)",
                              true, false},
                    ShapeCase{"BoundNow", "--dynamic", R"(\(FLAGS\)\s.*\bBIND_NOW\b)", true, false},
                    ShapeCase{"NonExecutableStack", "--program-headers",
                              R"(^\s*GNU_STACK\s.*\sRW\s+0x[0-9a-f]+$)", true, false}),
    caseName<ShapeCase>);

} // namespace
