// Startup benchmark: times whole runs of classintro, as a shell starts it, beside /bin/true and the
// least program that writes the same report, then shows each one's ratios, peak memory and the
// instructions one run takes. With --check_instructions alone, it only compares the instructions
// of classintro and of /bin/true.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Program {
    std::string name;
    std::string path;
};

const std::vector<Program>& programs()
{
    // A build against libc++ says so in the names of its rows.
    static const std::vector<Program> all{
        {CLASSINTRO_LINKS_STATIC ? "classintro (static" CLASSINTRO_LIBRARY_NOTE ")"
                                 : "classintro (dynamic" CLASSINTRO_LIBRARY_NOTE ")",
         CLASSINTRO_PATH},
#ifdef CLASSINTRO_DYNAMIC_PATH
        {"classintro linked dynamically" CLASSINTRO_LIBRARY_NOTE, CLASSINTRO_DYNAMIC_PATH},
#endif
        {"/bin/true", "/bin/true"},
        {"floor", CLASSINTRO_FLOOR_PATH},
    };
    return all;
}

bool exitedCleanly(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Starts a command with standard output to /dev/null and, if given, standard error to errFd.
std::optional<pid_t> spawn(std::vector<std::string> command, int errFd = -1)
{
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    std::transform(command.begin(), command.end(), std::back_inserter(argv),
                   [](std::string& word) { return word.data(); });
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (errFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    }
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

void timeWholeRuns(benchmark::State& state, const Program& program)
{
    for ([[maybe_unused]] auto iteration : state) {
        const std::optional<pid_t> pid = spawn({program.path});
        if (!pid || !exitedCleanly(*pid)) {
            state.SkipWithError(("could not run " + program.path).c_str());
            break;
        }
    }
}

// The peak resident memory of one run, read from the kernel just before the process ends. The
// process is started by fork rather than a spawn so that none of this benchmark's own memory is
// counted in it.
std::optional<double> peakKibibytes(const std::string& path)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // Close-on-exec, so that only its copy as standard output reaches the measured program.
        const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devNull >= 0 && dup2(devNull, STDOUT_FILENO) == STDOUT_FILENO &&
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0) {
            execl(path.c_str(), path.c_str(), nullptr);
        }
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        return std::nullopt; // the child could not start traced (is ptrace allowed?) and ended
    }
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    std::optional<double> peak;
    if (waitpid(pid, &status, 0) == pid && status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
        std::ifstream process("/proc/" + std::to_string(pid) + "/status");
        for (std::string field; process >> field;) {
            if (field == "VmHWM:") {
                double kibibytes = 0;
                process >> kibibytes;
                peak = kibibytes;
            }
        }
        ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    }
    return exitedCleanly(pid) ? peak : std::nullopt;
}

// The instructions one run takes, as counted by valgrind's callgrind: unlike times, the count is
// the same from one run to the next.
std::optional<double> instructions(const std::string& path)
{
    std::array<int, 2> log{};
    if (pipe2(log.data(), O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const std::optional<pid_t> pid =
        spawn({"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", path}, log[1]);
    close(log[1]);
    std::string output;
    std::array<char, 4096> chunk{};
    for (ssize_t got = 0; (got = read(log[0], chunk.data(), chunk.size())) > 0;) {
        output.append(chunk.data(), static_cast<size_t>(got));
    }
    close(log[0]);
    const std::string total = "Collected : ";
    const size_t found = output.find(total);
    if (!pid || !exitedCleanly(*pid) || found == std::string::npos) {
        return std::nullopt;
    }
    return std::stod(output.substr(found + total.size()));
}

// Passes every run on to the console and keeps each benchmark's median time per run.
class MedianKeeper : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median") {
                medianMicroseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    [[nodiscard]] const std::map<std::string, double>& medians() const
    {
        return medianMicroseconds;
    }

private:
    std::map<std::string, double> medianMicroseconds;
};

std::string shown(std::optional<double> value, int decimals, const char* unit = "")
{
    if (!value) {
        return "n/a";
    }
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << *value << unit;
    return text.str();
}

std::string ratio(std::optional<double> part, std::optional<double> whole)
{
    if (!part || !whole || *whole <= 0) {
        return "n/a";
    }
    return shown(*part / *whole, 2, "x");
}

void printRow(const std::string& name, const std::array<std::string, 6>& figures)
{
    std::cout << std::left << std::setw(38) << name << std::right;
    for (const std::string& figure : figures) {
        std::cout << std::setw(14) << figure;
    }
    std::cout << '\n';
}

void printSummary(const std::map<std::string, double>& medians)
{
    const auto timeOf = [&](const std::string& name) -> std::optional<double> {
        const auto found = medians.find(name);
        return found == medians.end() ? std::nullopt : std::optional<double>(found->second);
    };
    const std::optional<double> trueTime = timeOf("/bin/true");
    const std::optional<double> floorTime = timeOf("floor");
    const std::optional<double> trueInstructions = instructions("/bin/true");

    std::cout << '\n';
    printRow("per run",
             {"median time", "vs true", "vs floor", "peak KiB", "instructions", "vs true"});
    for (const Program& program : programs()) {
        const std::optional<double> time = timeOf(program.name);
        const std::optional<double> count = instructions(program.path);
        printRow(program.name, {shown(time, 1, " us"), ratio(time, trueTime),
                                ratio(time, floorTime), shown(peakKibibytes(program.path), 0),
                                shown(count, 0), ratio(count, trueInstructions)});
    }
}

// Fails, for CI, when classintro takes more instructions per run than /bin/true: unlike times, the
// counts are stable enough to compare in a single run.
int checkInstructions()
{
    const Program& classintro = programs().front();
    const std::optional<double> classintroCount = instructions(classintro.path);
    const std::optional<double> trueCount = instructions("/bin/true");
    std::cout << classintro.name << ": " << shown(classintroCount, 0)
              << " instructions, /bin/true: " << shown(trueCount, 0) << " ("
              << ratio(classintroCount, trueCount) << ")\n";
    if (!classintroCount || !trueCount) {
        std::cout << "could not count them with valgrind's callgrind\n";
        return 2;
    }
    if (*classintroCount > *trueCount) {
        std::cout << "classintro takes more instructions than /bin/true\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, std::next(argv, argc));
    if (args.size() == 2 && std::string_view(args[1]) == "--check_instructions") {
        return checkInstructions();
    }
    // Times drift with the machine's load, so repeat in a shuffled order and compare medians.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int argCount = static_cast<int>(args.size());
    benchmark::Initialize(&argCount, args.data());
    if (benchmark::ReportUnrecognizedArguments(argCount, args.data())) {
        return 2;
    }
    for (const Program& program : programs()) {
        benchmark::RegisterBenchmark(program.name.c_str(), timeWholeRuns, program)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.1)
            ->Repetitions(20)
            ->ReportAggregatesOnly(true);
    }
    MedianKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter.medians());
    benchmark::Shutdown();
    return 0;
}
