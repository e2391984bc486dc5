// How the built binary was made, as binutils for its target show it: the shape that its link and
// its hardening give it, whatever compiler, flags or linker made it.

#include "case_name.hpp"
#include "run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

enum class Tool : std::uint8_t { Readelf, Objdump };

// A listing that the case's tool shows of the binary, and a pattern for one line of it.
struct Listing {
    std::string options; // that show it, separated by spaces
    std::string pattern;
};

// A part of a listing: from a line that matches `begins` to the next such line, the first such
// part that holds a line matching `holds`. Empty: the whole listing.
struct Part {
    std::string begins;
    std::string holds;
};

struct ShapeCase {
    std::string name;
    Tool tool;
    std::string option;  // the options that show the table or listing, separated by spaces
    std::string pattern; // for one line of it
    std::string after;   // for the line before that one; empty: any line
    Part in;             // the part of the listing that the lines are looked for in
    bool present;
    bool onlyWhenStatic = false;
    std::string onlyOn; // a pattern for the processors the case is for; empty: any
    // The case is registered only for a binary where the listing shows such a line. Empty: the
    // case always applies.
    Listing appliesWhen;
};

// The tool that a case reads the binary with; empty when there is none.
std::string toolOf(const ShapeCase& shape)
{
    return shape.tool == Tool::Readelf ? CLASSINTRO_READELF : CLASSINTRO_OBJDUMP;
}

// Splits words separated by spaces.
std::vector<std::string> words(const std::string& text)
{
    std::istringstream stream(text);
    std::vector<std::string> split;
    for (std::string word; stream >> word;) {
        split.push_back(word);
    }
    return split;
}

// What the case's tool shows of the binary with the options given.
Outcome show(const ShapeCase& shape, const std::string& options)
{
    const std::string tool = toolOf(shape);
    // GNU readelf and llvm-readelf take -W for wide lines; GNU objdump would read it as --dwarf.
    // llvm-objdump, which clang's builds find, names GNU objdump's --disassemble=SYMBOL otherwise.
    std::vector<std::string> args = words(options);
    const std::string disassembleOne = "--disassemble=";
    if (shape.tool == Tool::Readelf) {
        args.insert(args.begin(), "-W");
    } else if (std::filesystem::path(tool).filename().string().starts_with("llvm-")) {
        for (std::string& arg : args) {
            if (arg.starts_with(disassembleOne)) {
                arg = "--disassemble-symbols=" + arg.substr(disassembleOne.size());
            }
        }
    }
    args.push_back(programPath());
    return run({.command = {tool}, .args = args});
}

// The part of what was shown; nothing where no part holds such a line.
std::string partOf(const std::string& shown, const Part& part)
{
    if (part.begins.empty()) {
        return shown;
    }
    const std::regex beginning(part.begins);
    const std::regex held(part.holds);
    std::istringstream lines(shown);
    std::string current;
    bool holding = false;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, beginning)) {
            if (holding) {
                return current;
            }
            current.clear();
        }
        current += line + "\n";
        holding = holding || std::regex_search(line, held);
    }
    return holding ? current : std::string();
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
    if (shape.appliesWhen.pattern.empty() || toolOf(shape).empty()) {
        return true;
    }
    const Outcome shown = show(shape, shape.appliesWhen.options);
    return shown.status != 0 || anyLine(shown.out, std::regex(shape.appliesWhen.pattern), "");
}

// Why a case that finds a function by its name cannot run: the binary has no symbol table, as an
// installed, stripped classintro has none. Empty where it has one.
std::string whyNoSymbols(const ShapeCase& shape)
{
    if (shape.option.find("--disassemble=") == std::string::npos) {
        return "";
    }
    if (std::string(CLASSINTRO_READELF).empty()) {
        return "readelf is not available (Debian package binutils) to find the symbol table";
    }
    const Outcome sections =
        run({.command = {CLASSINTRO_READELF}, .args = {"-W", "--section-headers", programPath()}});
    if (sections.status == 0 && anyLine(sections.out, std::regex(R"(\s\.symtab\s)"), "")) {
        return "";
    }
    return "the binary has no symbol table (it is stripped, as an installed classintro is), so "
           "the function that the case reads cannot be found in it";
}

class BinaryShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(BinaryShape, IsAsBuilt)
{
    const ShapeCase& shape = GetParam();
    if (toolOf(shape).empty()) {
        GTEST_SKIP() << "readelf or objdump is not available (Debian package binutils)";
    }
    if (const std::string why = whyNoSymbols(shape); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const Outcome shown = show(shape, shape.option);
    ASSERT_EQ(shown.status, 0) << shown.err;
    const std::string part = partOf(shown.out, shape.in);
    EXPECT_EQ(anyLine(part, std::regex(shape.pattern), shape.after), shape.present)
        << shape.pattern << " after " << shape.after << " in:\n"
        << (shape.in.begins.empty() ? shown.out
                                    : "the part holding " + shape.in.holds + ":\n" + part);
}

// A case for a protection that GCC's record of the compile of Intro.cpp shows in force: the
// last of the options of its family that the record holds is one that gives it. GCC records
// them in its unit's producer (-grecord-gcc-switches, on with -g; clang records none), so the
// case is registered only for a binary that has such a record, and it reads Intro.cpp's unit,
// not one of a library linked in.
ShapeCase lastRecordedOption(std::string name, const std::string& family,
                             const std::string& inForce, std::string onlyOn = "")
{
    return {.name = std::move(name),
            .tool = Tool::Readelf,
            .option = "--debug-dump=info --dwarf-depth=1",
            .pattern = R"(\sDW_AT_producer\s.*\sGNU C\S* \S+\s(.*\s)?)" + inForce +
                       R"((?!\S)(?!.*\s)" + family + ")",
            .in = {.begins = R"(^\s*Compilation Unit @)",
                   .holds = R"(\sDW_AT_name\s.*[\s/]Intro\.cpp$)"},
            .present = true,
            .onlyOn = std::move(onlyOn),
            .appliesWhen = {.options = "--string-dump=.debug_str",
                            .pattern = R"(\bGNU C\S* \S+ .*\s-g\S*(\s|$))"}};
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
        // function of the program's own a canary, and the code cannot show the flag: this case
        // reads GCC's record of the compile.
        lastRecordedOption("StackProtectorCompiledIn", "-f(no-)?stack-protector",
                           "-fstack-protector-(strong|all)"),
        // main allocates no frame large or variable enough to be probed: GCC, which gives the
        // flag on every target, records it there too.
        lastRecordedOption("StackClashProtectionCompiledIn", "-f(no-)?stack-clash-protection",
                           "-fstack-clash-protection"),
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
        // -fcf-protection's shadow stack, and -mbranch-protection's landing pads (BTI), leave
        // nothing in main that shows them, and the linker drops their property notes where any
        // object linked in lacks them, as Debian's C library does: these cases read GCC's record.
        lastRecordedOption("ControlFlowProtectionCompiledIn", "-fcf-protection",
                           "-fcf-protection(=full)?", "x86_64|i686"),
        lastRecordedOption("BranchTargetsMarkedCompiledIn", "-mbranch-protection=",
                           R"(-mbranch-protection=(standard\S*|\S*\bbti\b\S*))", "aarch64"),
        // -mbranch-protection signs the return address as each function that saves it starts,
        // main among them: the signed functions of the libraries linked in do not count.
        {.name = "ReturnAddressesSigned",
         .tool = Tool::Objdump,
         .option = "--disassemble=main",
         .pattern = R"(\spaciasp\b)",
         .after = R"(<main>:$)",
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
        return (!shape.onlyOn.empty() &&
                !std::regex_match(CLASSINTRO_TARGET_PROCESSOR, std::regex(shape.onlyOn))) ||
               (shape.onlyWhenStatic && !CLASSINTRO_LINKS_STATIC) || !appliesToTheBinary(shape);
    });
    return shapes;
}

INSTANTIATE_TEST_SUITE_P(ReadByBinutils, BinaryShape, testing::ValuesIn(shapesOfThisTarget()),
                         caseName<ShapeCase>);

// The processor features that a binary's GNU property notes mark, as readelf shows them: x86's
// IBT and SHSTK, AArch64's BTI and PAC. Empty where it marks none.
std::set<std::string> markedFeatures(const std::string& path)
{
    const Outcome notes = run({.command = {CLASSINTRO_READELF}, .args = {"-W", "--notes", path}});
    EXPECT_EQ(notes.status, 0) << path << ": " << notes.err;
    const std::regex featureLine(R"(\b(x86|AArch64) feature: (.+)$)");
    std::set<std::string> features;
    std::istringstream lines(notes.out);
    for (std::string line; std::getline(lines, line);) {
        if (std::smatch match; std::regex_search(line, match, featureLine)) {
            std::istringstream named(match[2].str());
            for (std::string feature; std::getline(named >> std::ws, feature, ',');) {
                features.insert(match[1].str() + " " + feature);
            }
        }
    }
    return features;
}

// The linker marks a binary with a feature only where every object it links has it, so that no
// library can give classintro a feature that its own code lacks; and only where the platform's
// start files and libraries have it too. The locale control, built and linked as the project's
// settings build and link classintro, shows what the platform gives.
TEST(GnuProperties, MarkTheFeaturesThatTheControlHas)
{
    if (std::string(CLASSINTRO_READELF).empty()) {
        GTEST_SKIP() << "readelf is not available (Debian package binutils)";
    }
    const std::set<std::string> given = markedFeatures(CLASSINTRO_LOCALE_CONTROL);
    if (given.empty()) {
        GTEST_SKIP() << "the control, built and linked as classintro is, is marked with no x86 "
                        "or AArch64 feature: this platform's start files or libraries lack them "
                        "(or the project's settings give none)";
    }
    const std::set<std::string> marked = markedFeatures(programPath());
    std::vector<std::string> missing;
    std::ranges::set_difference(given, marked, std::back_inserter(missing));
    EXPECT_TRUE(missing.empty()) << "classintro lacks " << testing::PrintToString(missing)
                                 << ", which the control has";
}

} // namespace
