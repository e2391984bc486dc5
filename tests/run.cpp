#include "run.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <variant>

namespace {

// Long enough for a sanitizer, valgrind or emulator run, short enough that a program that waits
// for input fails its case quickly.
constexpr auto kRunDeadline = std::chrono::seconds(10);

// The lambdas given, as one overloaded function object for std::visit.
template <typename... Lambdas>
struct Overloaded : Lambdas... {
    using Lambdas::operator()...;
};
template <typename... Lambdas>
Overloaded(Lambdas...) -> Overloaded<Lambdas...>;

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
// nothing else open, sets the signals and the file-size limit as asked, and runs the program.
[[noreturn]] void execChild(const std::array<int, 3>& sources, const Invocation& how,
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
    const rlim_t fileSize = how.fileSizeLimit.value_or(RLIM_INFINITY);
    const rlimit fileSizeLimit{fileSize, fileSize};
    sigset_t none;
    sigemptyset(&none);
    if (signal(SIGPIPE, how.ignoreSigpipe ? SIG_IGN : SIG_DFL) != SIG_ERR &&
        signal(SIGXFSZ, how.fileSizeLimit ? SIG_IGN : SIG_DFL) != SIG_ERR &&
        (!how.fileSizeLimit || setrlimit(RLIMIT_FSIZE, &fileSizeLimit) == 0) &&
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

// The sanitizers' settings of the test's own environment, added to an environment a case gives
// whole, so that a sanitizer's error still ends such a run with the sanitizer's exit status, which
// is not one that classintro gives.
std::vector<std::string> withSanitizerOptions(std::vector<std::string> env)
{
    for (const std::string name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char* value = std::getenv(name.c_str());
        const std::string setting = name + "=";
        if (value != nullptr && std::none_of(env.begin(), env.end(), [&](const std::string& given) {
                return given.starts_with(setting);
            })) {
            env.push_back(setting + value);
        }
    }
    return env;
}

} // namespace

void Fd::reset(int fd)
{
    if (fd_ >= 0) {
        close(fd_);
    }
    fd_ = fd;
}

Fd openFile(const char* path, int flags, mode_t mode)
{
    Fd fd(open(path, flags | O_CLOEXEC, mode));
    EXPECT_GE(fd.get(), 0) << path << ": " << std::strerror(errno);
    return fd;
}

Fd anonymousFile()
{
    Fd fd(memfd_create("classintro-test", MFD_CLOEXEC));
    EXPECT_GE(fd.get(), 0) << "memfd_create: " << std::strerror(errno);
    return fd;
}

TemporaryFolder::TemporaryFolder()
{
    std::string made = (std::filesystem::temp_directory_path() / "classintro-test-XXXXXX").string();
    if (mkdtemp(made.data()) != nullptr) {
        path_ = made;
    } else {
        ADD_FAILURE() << made << ": " << std::strerror(errno);
    }
}

TemporaryFolder::~TemporaryFolder()
{
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

Pipe makePipe()
{
    std::array<int, 2> ends{};
    EXPECT_EQ(pipe2(ends.data(), O_CLOEXEC), 0) << std::strerror(errno);
    return {Fd(ends[0]), Fd(ends[1])};
}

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

std::string readAll(Fd& from)
{
    std::string bytes;
    while (from.get() >= 0) {
        readReady(from, bytes);
    }
    return bytes;
}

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

const std::string& programPath()
{
    static const std::string path = CLASSINTRO_PATH;
    return path;
}

std::vector<std::string> programCommand()
{
    std::vector<std::string> command{CLASSINTRO_EMULATOR};
    command.push_back(programPath());
    return command;
}

bool runsUnderAnEmulator()
{
    return programCommand().size() > 1;
}

Outcome run(Invocation how)
{
    std::vector<std::string> argStrings = how.command;
    argStrings.insert(argStrings.end(), how.args.begin(), how.args.end());
    std::vector<char*> argv = cStrings(argStrings);
    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    if (how.env) {
        envStrings = withSanitizerOptions(*how.env);
        envp = cStrings(envStrings);
    }

    Fd devNull = openFile("/dev/null", O_RDWR);
    Pipe outPipe = std::holds_alternative<Captured>(how.out) ? makePipe() : Pipe{};
    Pipe errPipe = std::holds_alternative<Captured>(how.err) ? makePipe() : Pipe{};
    const auto source = [&](const auto& setting, const Fd& capture) {
        return std::visit(
            Overloaded{[&](Captured) { return capture.get(); }, [](Closed) { return -1; },
                       [&](DevNull) { return devNull.get(); },
                       [](const Fd& own) {
                           EXPECT_GE(own.get(), 0) << "a descriptor given is not open";
                           return own.get();
                       }},
            setting);
    };
    const std::array<int, 3> sources{source(how.in, Fd()), source(how.out, outPipe.write),
                                     source(how.err, errPipe.write)};

    const auto deadline = std::chrono::steady_clock::now() + kRunDeadline;
    const pid_t pid = fork();
    if (pid == 0) {
        execChild(sources, how, argv, how.env ? envp.data() : environ);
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
        ADD_FAILURE() << how.command.front() << " did not end within "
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
