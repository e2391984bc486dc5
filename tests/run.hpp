// The process runner of the black-box tests: starts a program with the arguments, environment
// and standard descriptors a case asks for, and returns what came out and how it ended; and the
// files, pipes, terminals and folders that the cases give it.

#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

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
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Descriptors the tests open are close-on-exec, so that a program run sees only the three
// standard descriptors it is given.
Fd openFile(const char* path, int flags, mode_t mode = 0);

// A regular file with no name in any folder, gone with its descriptor.
Fd anonymousFile();

struct Pipe {
    Fd read;
    Fd write;
};
Pipe makePipe();

// A pseudo-terminal in raw mode, so that what a program writes to it arrives unchanged.
struct Terminal {
    Fd master;
    Fd slave;
};
Terminal openTerminal();

// Why no pseudo-terminal can be opened here; empty when one can.
std::string whyNoTerminal();

// Why a system call cannot be made to fail here (see Invocation::failedCall); empty when one can.
std::string whyCallsCannotFail();
// Why a system call cannot be made to fail once only here (see FailedCall::once); empty when one
// can.
std::string whyCallsCannotFailOnce();

// Why classintro cannot run here; empty when it can. A sanitized one cannot under a tracer
// (strace -f, gdb), where LeakSanitizer's check as it exits fails every run.
std::string whyTheProgramCannotRun();

// Reads a descriptor to its end, and closes it; a terminal's master ends with EIO once its slave
// is closed.
std::string readAll(Fd& from);

// The path of the classintro binary under test.
const std::string& programPath();

// The words that start a program built for classintro's target: any emulator it runs under,
// then its path.
std::vector<std::string> targetCommand(const std::string& path);

// The words that start classintro.
std::vector<std::string> programCommand();

// What a standard descriptor of the program is, besides a descriptor the test opened itself.
struct Captured {}; // a pipe whose contents the run returns
struct Closed {};   // not open at all
struct DevNull {};  // /dev/null
using Input = std::variant<DevNull, Closed, std::reference_wrapper<const Fd>>;
using Output = std::variant<Captured, DevNull, Closed, std::reference_wrapper<const Fd>>;

// A system call on standard output that fails. A seccomp filter set before exec does it: it needs
// no tracer, and under an emulator it fails the emulator's call, which is the emulated program's.
struct FailedCall {
    int number; // on the machine the tests run on: SYS_close, SYS_write
    int error;  // the errno it fails with
    // Only a call with this many bytes fails (the third argument's low 32 bits); unset: any.
    std::optional<unsigned> size;
    // Only the first such call fails, and those after it go through, as a fault that clears may:
    // the run answers each itself, through seccomp's user notification (Linux 5.5 or later).
    bool once = false;
};

struct Invocation {
    std::vector<std::string> command = programCommand(); // the program, before the arguments
    std::vector<std::string> args;                       // after the command
    // The whole environment; unset: the test's own.
    std::optional<std::vector<std::string>> env;
    Input in = DevNull{};
    Output out = Captured{};
    Output err = Captured{};
    bool ignoreSigpipe = false;
    // The largest file the program may write, with SIGXFSZ ignored, so that a write past it fails
    // with EFBIG; unset: no limit.
    std::optional<rlim_t> fileSizeLimit;
    // One system call on standard output fails, and no other call does; unset: none fails.
    std::optional<FailedCall> failedCall;
};

struct Outcome {
    std::string out; // what reached standard output, where the test could read it
    std::string err;
    int status = -1; // the exit status, or -1 when a signal ended the run
    int signal = 0;  // the signal that ended the run, or 0
};

// Runs the program as asked and returns what came out and how it ended. A run that has not
// ended within its deadline is killed and fails the test.
Outcome run(Invocation how);
