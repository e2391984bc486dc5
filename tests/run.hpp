// The process runner of the black-box tests: starts a program with the arguments, environment
// and standard descriptors a case asks for, and returns what came out and how it ended; and the
// files, pipes, terminals and folders that the cases give it.

#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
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

// A folder of its own below the system's temporary folder, removed with all it holds when it goes
// out of scope; its path is empty if it could not be made.
class TemporaryFolder {
public:
    TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    TemporaryFolder(TemporaryFolder&&) = delete;
    TemporaryFolder& operator=(TemporaryFolder&&) = delete;
    ~TemporaryFolder();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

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

// Why close(1) cannot be made to fail here (see Invocation::closeOfStdoutFails); empty when it can.
std::string whyCloseCannotFail();

// Reads a descriptor to its end, and closes it; a terminal's master ends with EIO once its slave
// is closed.
std::string readAll(Fd& from);

// Finds a program on PATH; empty when there is none.
std::string findProgram(const std::string& name);

// The path of the classintro binary under test.
const std::string& programPath();

// The words that start classintro: any emulator it runs under, then its path.
std::vector<std::string> programCommand();

// Whether classintro runs under an emulator, which a tracer would see instead of classintro.
bool runsUnderAnEmulator();

// What a standard descriptor of the program is, besides a descriptor the test opened itself.
struct Captured {}; // a pipe whose contents the run returns
struct Closed {};   // not open at all
struct DevNull {};  // /dev/null
using Input = std::variant<DevNull, Closed, std::reference_wrapper<const Fd>>;
using Output = std::variant<Captured, DevNull, Closed, std::reference_wrapper<const Fd>>;

struct Invocation {
    std::vector<std::string> command = programCommand(); // the program, before the arguments
    std::vector<std::string> args;                       // after the command
    // The whole environment, to which run() adds the sanitizers' settings of the test's own; unset:
    // the test's own.
    std::optional<std::vector<std::string>> env;
    Input in = DevNull{};
    Output out = Captured{};
    Output err = Captured{};
    bool ignoreSigpipe = false;
    // The largest file the program may write, with SIGXFSZ ignored, so that a write past it fails
    // with EFBIG; unset: no limit.
    std::optional<rlim_t> fileSizeLimit;
    // close(1) fails with EIO, as a close does where a network filesystem, FUSE or a quota
    // reports a failed write-back, and no other call fails. A seccomp filter set before exec does
    // it: it needs no tracer, and under an emulator it fails the emulator's close(1), which is the
    // emulated program's.
    bool closeOfStdoutFails = false;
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
