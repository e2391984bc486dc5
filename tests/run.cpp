#include "run.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string_view>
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
    std::ranges::transform(strings, std::back_inserter(pointers),
                           [](std::string& text) { return text.data(); });
    pointers.push_back(nullptr);
    return pointers;
}

// The seccomp filters of the processor the tests run on (and its emulators with them) see its
// system calls under this architecture.
#if defined(__x86_64__) && !defined(__ILP32__)
#define CLASSINTRO_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__) && !defined(__ILP32__)
#define CLASSINTRO_AUDIT_ARCH AUDIT_ARCH_AARCH64
#elif defined(__i386__)
#define CLASSINTRO_AUDIT_ARCH AUDIT_ARCH_I386
#elif defined(__riscv) && __riscv_xlen == 64
#define CLASSINTRO_AUDIT_ARCH AUDIT_ARCH_RISCV64
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define CLASSINTRO_AUDIT_ARCH AUDIT_ARCH_PPC64LE
#elif defined(__s390x__)
#define CLASSINTRO_AUDIT_ARCH AUDIT_ARCH_S390X
#endif

// In the child, the socket over which a once-failing filter's listener goes to the runner.
constexpr int kListenerSocket = 3;

// Room for the one descriptor that a message hands over.
using DescriptorControl = std::array<char, CMSG_SPACE(sizeof(int))>;

// The header of a message of one byte, data, that carries or has room for one descriptor in
// control; it points into both.
msghdr descriptorMessage(iovec& data, DescriptorControl& control)
{
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    return message;
}

// Hands a descriptor to the runner over kListenerSocket, without allocating.
bool handOver(int fd)
{
    DescriptorControl control{};
    char byte = 0;
    iovec data{.iov_base = &byte, .iov_len = 1};
    msghdr message = descriptorMessage(data, control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    return sendmsg(kListenerSocket, &message, 0) == 1;
}

// The descriptor that handOver handed over, or none when the other end closed without one.
Fd receiveFd(int socket)
{
    DescriptorControl control{};
    char byte = 0;
    iovec data{.iov_base = &byte, .iov_len = 1};
    msghdr message = descriptorMessage(data, control);
    ssize_t got = 0;
    while ((got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    const cmsghdr* header = got == 1 ? CMSG_FIRSTHDR(&message) : nullptr;
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) {
        return {};
    }
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
    return Fd(fd);
}

// Makes the system call given fail on standard output, in this process and the programs it runs;
// returns what failed, or nothing. For a call that fails once, the filter's listener, which
// answers each call, is handed to the runner. It runs in a forked child: it allocates nothing.
const char* failCall(const FailedCall& call)
{
#ifndef CLASSINTRO_AUDIT_ARCH
    static_cast<void>(call);
    errno = 0;
    return "the tests do not know this processor's seccomp architecture";
#else
    // A system call's arguments sit in 64-bit slots; an int, and the low 32 bits of a size, are
    // the slot's low half.
    constexpr unsigned lowHalf = std::endian::native == std::endian::big ? 4 : 0;
    constexpr auto argument = [](unsigned index) {
        return static_cast<unsigned>(offsetof(seccomp_data, args) + (index * sizeof(__u64)) +
                                     lowHalf);
    };
    std::array<sock_filter, 13> filter{};
    size_t length = 0;
    const auto load = [&](unsigned offset) {
        filter.at(length++) = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset);
    };
    const auto allowUnless = [&](unsigned value) {
        filter.at(length++) = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 1, 0);
        filter.at(length++) = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    };
    load(offsetof(seccomp_data, arch));
    allowUnless(CLASSINTRO_AUDIT_ARCH);
    load(offsetof(seccomp_data, nr));
    allowUnless(static_cast<unsigned>(call.number));
    load(argument(0));
    allowUnless(STDOUT_FILENO);
    if (call.size) {
        load(argument(2));
        allowUnless(*call.size);
    }
    filter.at(length++) = BPF_STMT(
        BPF_RET | BPF_K,
        call.once ? SECCOMP_RET_USER_NOTIF
                  : SECCOMP_RET_ERRNO | (static_cast<unsigned>(call.error) & SECCOMP_RET_DATA));
    const sock_fprog program{.len = static_cast<decltype(sock_fprog::len)>(length),
                             .filter = filter.data()};
    // Without privileges, a process may only filter itself once it can gain none by exec.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return "prctl(PR_SET_NO_NEW_PRIVS)";
    }
    if (!call.once) {
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            return "prctl(PR_SET_SECCOMP), which needs a kernel with seccomp filters "
                   "(CONFIG_SECCOMP_FILTER) and no container or sandbox that forbids them";
        }
        return nullptr;
    }
    const auto listener =
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
    if (listener < 0) {
        return "seccomp(SECCOMP_FILTER_FLAG_NEW_LISTENER), which needs Linux 5.0 or later";
    }
    if (!handOver(static_cast<int>(listener))) {
        return "sendmsg of the seccomp listener";
    }
    return nullptr;
#endif
}

// In a forked child, tells a descriptor which step failed and, for an error number, why, without
// allocating.
void tell(int fd, std::string_view failed, int error)
{
    const std::string_view why = error != 0 ? std::strerror(error) : "";
    for (const std::string_view part : {failed, std::string_view(error != 0 ? ": " : ""), why}) {
        // cppcheck-suppress useStlAlgorithm ; a loop that stops at a failed write says it plainer
        if (write(fd, part.data(), part.size()) < 0) {
            return;
        }
    }
}

// In the child: installs the three standard descriptors (a negative source closes it), leaves
// nothing else open but the listener's socket, if any (as kListenerSocket, closed by exec), sets
// the signals and the file-size limit as asked, and runs the program.
[[noreturn]] void execChild(const std::array<int, 3>& sources, int listenerSocket,
                            const Invocation& how, const std::vector<char*>& argv,
                            char* const* envp)
{
    // Move every source out of the way first, so that installing one cannot overwrite another.
    std::array<int, 3> moved{};
    std::ranges::transform(sources, moved.begin(), [](int source) {
        return source < 0 ? -1 : fcntl(source, F_DUPFD_CLOEXEC, 3);
    });
    int target = 0;
    for (const int source : moved) {
        if (source < 0) {
            close(target);
        } else {
            dup2(source, target);
        }
        ++target;
    }
    unsigned firstClosed = kListenerSocket;
    if (listenerSocket >= 0) {
        if (listenerSocket != kListenerSocket) {
            dup3(listenerSocket, kListenerSocket, O_CLOEXEC);
        }
        firstClosed = kListenerSocket + 1;
    }
    close_range(firstClosed, ~0U, 0);
    const rlim_t fileSize = how.fileSizeLimit.value_or(RLIM_INFINITY);
    const rlimit fileSizeLimit{.rlim_cur = fileSize, .rlim_max = fileSize};
    sigset_t none;
    sigemptyset(&none);
    if (signal(SIGPIPE, how.ignoreSigpipe ? SIG_IGN : SIG_DFL) != SIG_ERR &&
        signal(SIGXFSZ, how.fileSizeLimit ? SIG_IGN : SIG_DFL) != SIG_ERR &&
        (!how.fileSizeLimit || setrlimit(RLIMIT_FSIZE, &fileSizeLimit) == 0) &&
        sigprocmask(SIG_SETMASK, &none, nullptr) == 0) {
        const char* failed = how.failedCall ? failCall(*how.failedCall) : nullptr;
        if (failed == nullptr) {
            execve(argv.front(), argv.data(), envp);
        } else {
            tell(STDERR_FILENO, failed, errno);
        }
    }
    _exit(127);
}

// Answers the call that a once-failing filter holds: the first fails with the error given, and
// those after it go through.
void answer(Fd& listener, int error, bool& failedOnce)
{
    seccomp_notif call{};
    if (ioctl(listener.get(), SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
        if (errno != EINTR) {
            listener.reset();
        }
        return;
    }
    seccomp_notif_resp response{};
    response.id = call.id;
    if (failedOnce) {
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    } else {
        response.error = -error;
        failedOnce = true;
    }
    // A call whose process was killed meanwhile needs no answer.
    ioctl(listener.get(), SECCOMP_IOCTL_NOTIF_SEND, &response);
}

// Reads the captured pipes (closed ones are passed over) to their ends, answering the
// listener's calls meanwhile; false if the deadline came first.
bool drain(Fd& outPipe, std::string& out, Fd& errPipe, std::string& err, Fd& listener, int error,
           std::chrono::steady_clock::time_point deadline)
{
    bool failedOnce = false;
    while (outPipe.get() >= 0 || errPipe.get() >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        std::array<pollfd, 3> waiting{{{.fd = outPipe.get(), .events = POLLIN},
                                       {.fd = errPipe.get(), .events = POLLIN},
                                       {.fd = listener.get(), .events = POLLIN}}};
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
        if ((waiting[2].revents & POLLIN) != 0) {
            answer(listener, error, failedOnce);
        } else if (waiting[2].revents != 0) {
            listener.reset();
        }
    }
    return true;
}

// Waits for the child to end, kills it if the deadline comes first (or came while its output was
// read), and records how it ended.
void waitForEnd(pid_t pid, bool ended, std::chrono::steady_clock::time_point deadline,
                const std::string& name, Outcome& outcome)
{
    int status = 0;
    pid_t waited = 0;
    while (ended && (waited = waitpid(pid, &status, WNOHANG)) == 0) {
        ended = std::chrono::steady_clock::now() < deadline;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended) {
        ADD_FAILURE() << name << " did not end within "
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
}

// Whether this process has a tracer (strace, gdb): the TracerPid line of /proc/self/status does
// not give 0. The sanitizers ask it as they start, before their shadow memory and the library
// functions they intercept are set up, so it is not instrumented, makes system calls alone and
// reads the bytes itself.
// NOLINTBEGIN(cppcoreguidelines-avoid-c-arrays,modernize-avoid-c-arrays,cppcoreguidelines-pro-bounds-constant-array-index,cppcoreguidelines-pro-type-member-init)
__attribute__((no_sanitize("address", "undefined"))) bool traced()
{
    const auto fd = syscall(SYS_openat, AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Plain arrays: at -O0 even std::array's operator[] is an instrumented call.
    char status[4096];
    const auto got =
        static_cast<ssize_t>(syscall(SYS_read, fd, static_cast<char*>(status), sizeof status));
    syscall(SYS_close, fd);
    static constexpr char kLine[] = "\nTracerPid:\t";
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof kLine) - 1 < got; ++at) {
        ssize_t matched = 0;
        while (kLine[matched] != '\0' && status[at + matched] == kLine[matched]) {
            ++matched;
        }
        if (kLine[matched] == '\0') {
            return status[at + matched] != '0';
        }
    }
    return false;
}
// NOLINTEND(cppcoreguidelines-avoid-c-arrays,modernize-avoid-c-arrays,cppcoreguidelines-pro-bounds-constant-array-index,cppcoreguidelines-pro-type-member-init)

} // namespace

#if CLASSINTRO_SANITIZED
// The test program is sanitized too. Under a tracer LeakSanitizer cannot stop it to look for
// leaks as it exits, and would fail each run with its error, so there it leaves them unchecked.
// The sanitizers' runtime calls this by its name, which is reserved to the implementation.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" const char* __asan_default_options()
{
    return traced() ? "detect_leaks=0" : "";
}
#endif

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

Pipe makePipe()
{
    std::array<int, 2> ends{};
    EXPECT_EQ(pipe2(ends.data(), O_CLOEXEC), 0) << std::strerror(errno);
    return {.read = Fd(ends[0]), .write = Fd(ends[1])};
}

Terminal openTerminal()
{
    int master = -1;
    int slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
    Terminal terminal{.master = Fd(master), .slave = Fd(slave)};
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios mode{};
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    return terminal;
}

std::string whyNoTerminal()
{
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        close(master);
        close(slave);
        return {};
    }
    return std::string("no pseudo-terminal can be opened here (openpty: ") + std::strerror(errno) +
           "): that needs /dev/ptmx and a devpts filesystem on /dev/pts, which a chroot or "
           "container gets with mount -t devpts devpts /dev/pts";
}

std::string whyCallsCannotFail()
{
    Pipe report = makePipe();
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's own close of its standard output stands in for the program's calls.
        const char* failed = failCall({.number = SYS_close, .error = EIO});
        int error = errno;
        if (failed == nullptr && close(STDOUT_FILENO) == 0) {
            failed = "the filter let close(1) through";
            error = 0;
        } else if (failed == nullptr && errno != EIO) {
            failed = "close(1) failed otherwise";
            error = errno;
        }
        if (failed != nullptr) {
            tell(report.write.get(), failed, error);
        }
        _exit(0);
    }
    if (pid < 0) {
        return std::string("fork: ") + std::strerror(errno);
    }
    report.write.reset();
    const std::string failed = readAll(report.read);
    waitpid(pid, nullptr, 0);
    if (failed.empty()) {
        return {};
    }
    return "a seccomp filter cannot make a system call fail here: " + failed;
}

std::string whyCallsCannotFailOnce()
{
    if (std::string why = whyCallsCannotFail(); !why.empty()) {
        return why;
    }
    // A program of the machine's own, which makes no call that the filter holds, run as a case's.
    const Outcome outcome =
        run({.command = {"/bin/true"},
             .failedCall = FailedCall{.number = SYS_close, .error = EIO, .once = true}});
    if (outcome.status == 0) {
        return {};
    }
    return "a system call cannot be made to fail once only here: " + outcome.err;
}

std::string whyTheProgramCannotRun()
{
    if (!CLASSINTRO_SANITIZED) {
        return {};
    }
    static const std::string why = [] {
        // The program would have the tracer that a child has: strace -f follows forks.
        const pid_t pid = fork();
        if (pid == 0) {
            _exit(traced() ? 1 : 0);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || status == 0) {
            return std::string();
        }
        // ASAN_OPTIONS=detect_leaks=0 would not reach every run: some cases give classintro an
        // environment of their own.
        return std::string("LeakSanitizer, which looks for leaks as the sanitized classintro "
                           "exits, does not work under a tracer (strace -f, gdb), and would fail "
                           "every run: run these cases without one");
    }();
    return why;
}

std::string readAll(Fd& from)
{
    std::string bytes;
    while (from.get() >= 0) {
        readReady(from, bytes);
    }
    return bytes;
}

const std::string& programPath()
{
    static const std::string path = CLASSINTRO_PATH;
    return path;
}

std::vector<std::string> targetCommand(const std::string& path)
{
    std::vector<std::string> command{CLASSINTRO_EMULATOR};
    command.push_back(path);
    return command;
}

std::vector<std::string> programCommand()
{
    std::vector<std::string> command = targetCommand(programPath());
    // A static classintro needs none of the emulator's options for finding the target's
    // libraries, one of which would put a variable into the environment that a case gives.
    if (CLASSINTRO_LINKS_STATIC && command.size() > 2) {
        command.erase(command.begin() + 1, command.end() - 1);
    }
    return command;
}

Outcome run(Invocation how)
{
    std::vector<std::string> argStrings = how.command;
    argStrings.insert(argStrings.end(), how.args.begin(), how.args.end());
    const std::vector<char*> argv = cStrings(argStrings);
    // Unused, and empty, where the case keeps the test's own environment.
    std::vector<std::string> envStrings = how.env.value_or(std::vector<std::string>{});
    std::vector<char*> envp = cStrings(envStrings);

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

    // The child hands a once-failing filter's listener back over a socket.
    std::array<int, 2> sockets{-1, -1};
    if (how.failedCall && how.failedCall->once) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets.data()), 0)
            << "socketpair: " << std::strerror(errno);
    }
    const Fd listenerSocket(sockets[0]);
    Fd childsListenerSocket(sockets[1]);

    const auto deadline = std::chrono::steady_clock::now() + kRunDeadline;
    const pid_t pid = fork();
    if (pid == 0) {
        execChild(sources, childsListenerSocket.get(), how, argv, how.env ? envp.data() : environ);
    }
    Outcome outcome;
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return outcome;
    }
    outPipe.write.reset();
    errPipe.write.reset();
    // Waits for the child to hand the listener over, or to end without it (exec closes its end).
    childsListenerSocket.reset();
    Fd listener = listenerSocket.get() >= 0 ? receiveFd(listenerSocket.get()) : Fd();
    const int error = how.failedCall ? how.failedCall->error : 0;

    const bool drained =
        drain(outPipe.read, outcome.out, errPipe.read, outcome.err, listener, error, deadline);
    waitForEnd(pid, drained, deadline, how.command.front(), outcome);
    return outcome;
}
