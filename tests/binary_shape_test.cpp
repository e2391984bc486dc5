// How the built binary was made, as binutils for its target show it: the shape that its link and
// its hardening give it, whatever compiler, flags or linker made it.

#include "case_name.hpp"
#include "run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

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
    // A pattern for one line that shows the table holds what the case reads; the case is
    // registered only for a binary whose table has such a line. Empty: the case always applies.
    std::string appliesWhen;
};

// The tool that a case reads the binary with; empty when there is none.
std::string toolOf(const ShapeCase& shape)
{
    return shape.tool == Tool::Readelf ? CLASSINTRO_READELF : CLASSINTRO_OBJDUMP;
}

// What the case's tool shows of the binary.
Outcome show(const ShapeCase& shape)
{
    const std::string tool = toolOf(shape);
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
    return run({.command = {tool}, .args = args});
}

// Whether a line of what was shown matches the pattern, right after a line that matches after
// (empty: after any line).
bool anyLine(const std::string& shown, const std::regex& regex, const std::string& after)
{
    const std::regex before(after);
    std::istringstream lines(shown);
    bool found = false;
    bool follows = after.empty();
    for (std::string line; !found && std::getline(lines, line);) {
        found = follows && std::regex_search(line, regex);
        follows = after.empty() || std::regex_search(line, before);
    }
    return found;
}

// Whether the binary holds what the case reads. Where the tool cannot show it, the case stays, to
// say so when it runs.
bool appliesToTheBinary(const ShapeCase& shape)
{
    if (shape.appliesWhen.empty() || toolOf(shape).empty()) {
        return true;
    }
    const Outcome shown = show(shape);
    return shown.status != 0 || anyLine(shown.out, std::regex(shape.appliesWhen), "");
}

class BinaryShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(BinaryShape, IsAsBuilt)
{
    const ShapeCase& shape = GetParam();
    if (toolOf(shape).empty()) {
        GTEST_SKIP() << "readelf or objdump is not available (Debian package binutils)";
    }
    const Outcome shown = show(shape);
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(anyLine(shown.out, std::regex(shape.pattern), shape.after), shape.present)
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
        // with -g; clang does not record them), so only a binary that has them gets this case.
        {.name = "StackProtectorCompiledIn",
         .tool = Tool::Readelf,
         .option = "--string-dump=.debug_str",
         .pattern = R"(\bGNU C\S* \S+ .*\s-fstack-protector-strong(\s|$))",
         .present = true,
         .appliesWhen = R"(\bGNU C\S* \S+ .*\s-g\S*(\s|$))"},
        // main allocates no frame large or variable enough to be probed: GCC, which gives the
        // flag on every target, records it there too.
        {.name = "StackClashProtectionCompiledIn",
         .tool = Tool::Readelf,
         .option = "--string-dump=.debug_str",
         .pattern = R"(\bGNU C\S* \S+ .*\s-fstack-clash-protection(\s|$))",
         .present = true,
         .appliesWhen = R"(\bGNU C\S* \S+ .*\s-g\S*(\s|$))"},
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
        return (!shape.onlyOn.empty() && shape.onlyOn != CLASSINTRO_TARGET_PROCESSOR) ||
               (shape.onlyWhenStatic && !CLASSINTRO_LINKS_STATIC) || !appliesToTheBinary(shape);
    });
    return shapes;
}

INSTANTIATE_TEST_SUITE_P(ReadByBinutils, BinaryShape, testing::ValuesIn(shapesOfThisTarget()),
                         caseName<ShapeCase>);

} // namespace
