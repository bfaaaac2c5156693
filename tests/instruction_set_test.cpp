// The shipped .gau files run on a Pentium: every byte of their executable sections, alignment
// padding included, disassembles (objdump from the mingw binutils) to an instruction of the
// i586 integer set or the x87 set. No P6 addition (cmov, fcmov, fcomi, the 0F 1F multi-byte nop,
// ud2), no MMX, SSE or later extension.
#include "host/pe_image.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The integer instructions of the 8086 up to the Pentium, as objdump names them in Intel syntax
// (string instructions both bare and with their size letter).
const std::set<std::string>& integer_set() {
    // Built once on first call and shared by every later lookup.
    static const std::set<std::string> names = {
        "aaa",   "aad",   "aam",   "aas",   "adc",   "add",     "and",       "arpl",  "bound",
        "bsf",   "bsr",   "bswap", "bt",    "btc",   "btr",     "bts",       "call",  "lcall",
        "cbw",   "cwde",  "cwd",   "cdq",   "clc",   "cld",     "cli",       "clts",  "cmc",
        "cmp",   "cmps",  "cmpsb", "cmpsw", "cmpsd", "cmpxchg", "cmpxchg8b", "cpuid", "daa",
        "das",   "dec",   "div",   "enter", "hlt",   "idiv",    "imul",      "in",    "inc",
        "ins",   "insb",  "insw",  "insd",  "int",   "int3",    "into",      "invd",  "invlpg",
        "iret",  "iretd", "iretw", "ja",    "jae",   "jb",      "jbe",       "jcxz",  "jecxz",
        "je",    "jg",    "jge",   "jl",    "jle",   "jmp",     "ljmp",      "jne",   "jno",
        "jnp",   "jns",   "jo",    "jp",    "js",    "lahf",    "lar",       "lds",   "lea",
        "leave", "les",   "lfs",   "lgdt",  "lgs",   "lidt",    "lldt",      "lmsw",  "lods",
        "lodsb", "lodsw", "lodsd", "loop",  "loope", "loopne",  "lsl",       "lss",   "ltr",
        "mov",   "movs",  "movsb", "movsw", "movsd", "movsx",   "movzx",     "mul",   "neg",
        "nop",   "not",   "or",    "out",   "outs",  "outsb",   "outsw",     "outsd", "pop",
        "popa",  "popad", "popf",  "popfd", "push",  "pusha",   "pushad",    "pushf", "pushfd",
        "rcl",   "rcr",   "rdmsr", "rdtsc", "ret",   "retf",    "rol",       "ror",   "rsm",
        "sahf",  "sal",   "sar",   "sbb",   "scas",  "scasb",   "scasw",     "scasd", "seta",
        "setae", "setb",  "setbe", "sete",  "setg",  "setge",   "setl",      "setle", "setne",
        "setno", "setnp", "setns", "seto",  "setp",  "sets",    "sgdt",      "shl",   "shld",
        "shr",   "shrd",  "sidt",  "sldt",  "smsw",  "stc",     "std",       "sti",   "stos",
        "stosb", "stosw", "stosd", "str",   "sub",   "test",    "verr",      "verw",  "wbinvd",
        "wrmsr", "xadd",  "xchg",  "xlat",  "xlatb", "xor",     "fwait",     "wait",
    };
    return names;
}

// The x87 instructions of the 8087 up to the 387 (the Pentium's floating-point unit).
const std::set<std::string>& x87_set() {
    static const std::set<std::string> names = {
        "f2xm1",   "fabs",    "fadd",  "faddp",  "fiadd",   "fbld",    "fbstp",   "fchs",
        "fclex",   "fnclex",  "fcom",  "fcomp",  "fcompp",  "fcos",    "fdecstp", "fdiv",
        "fdivp",   "fidiv",   "fdivr", "fdivrp", "fidivr",  "ffree",   "fincstp", "finit",
        "fninit",  "fist",    "fistp", "ficom",  "ficomp",  "fild",    "fld",     "fld1",
        "fldl2t",  "fldl2e",  "fldpi", "fldlg2", "fldln2",  "fldz",    "fldcw",   "fldenv",
        "fmul",    "fmulp",   "fimul", "fnop",   "fpatan",  "fprem",   "fprem1",  "fptan",
        "frndint", "frstor",  "fsave", "fnsave", "fscale",  "fsin",    "fsincos", "fsqrt",
        "fst",     "fstp",    "fstcw", "fnstcw", "fstenv",  "fnstenv", "fstsw",   "fnstsw",
        "fsub",    "fsubp",   "fisub", "fsubr",  "fsubrp",  "fisubr",  "ftst",    "fucom",
        "fucomp",  "fucompp", "fxam",  "fxch",   "fxtract", "fyl2x",   "fyl2xp1",
    };
    return names;
}

// Words objdump prints before the instruction they modify.
const std::set<std::string>& prefixes() {
    // outside_i586 skips these words until it reaches the mnemonic, so "rep movs" is checked as
    // movs and "cs nop" as nop.
    static const std::set<std::string> names = {
        "rep",    "repz",   "repnz", "repe", "repne", "lock", "data16", "addr16",
        "data32", "addr32", "cs",    "ds",   "es",    "ss",   "fs",     "gs",
    };
    return names;
}

// One disassembled instruction; bytes holds every byte of it, so adding up their sizes recovers
// the section's length.
struct Instruction {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
    std::string text; // mnemonic and operands, as objdump prints them
};

// One line of `objdump -D -M intel --insn-width=16`, or nullopt for a line that is no
// instruction (headers, labels).
std::optional<Instruction> parse_line(const std::string& line) {
    // Matches the address, a colon and a tab, then hex byte pairs each followed by a space, then
    // the text. Section headers and "<label>:" lines have no colon-tab after the address and fail
    // the match. With --insn-width=16 all of an instruction's bytes print on one line.
    static const std::regex form(R"(^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$)");
    std::smatch m;
    if (!std::regex_match(line, m, form)) return std::nullopt;
    Instruction in;
    in.address = static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16));
    std::istringstream bytes(m[2]);
    std::string b;
    while (bytes >> b)
        in.bytes.push_back(static_cast<std::uint8_t>(std::stoul(b, nullptr, 16)));
    in.text = m[3];
    // Trailing whitespace is removed so a bare mnemonic such as "nop" has no operand text after
    // it.
    while (!in.text.empty() && std::isspace(static_cast<unsigned char>(in.text.back())))
        in.text.pop_back();
    return in;
}

// Why the instruction is outside i586 plus x87, or empty when it is inside.
std::string outside_i586(const Instruction& in) {
    // The loop stops at the first word that is not a prefix; operands is then the rest of the
    // line, which starts with the spaces before it.
    std::istringstream words(in.text);
    std::string mnemonic;
    while (words >> mnemonic && prefixes().count(mnemonic)) {
    }
    std::string operands;
    std::getline(words, operands);
    // "(bad)" is how objdump prints bytes it cannot decode, such as a lone ff.
    if (mnemonic.empty() || mnemonic == "(bad)") return "not an instruction";
    // The register test runs before the set lookup because "movsd xmm0,..." shares its mnemonic
    // with the string instruction movsd in integer_set. The \b boundaries keep "mm0" from matching
    // only part of another word.
    static const std::regex vector_register(R"(\b([xyz]mm[0-9]+|mm[0-7])\b)");
    if (std::regex_search(operands, vector_register)) return "uses an MMX or SSE register";
    if (!integer_set().count(mnemonic) && !x87_set().count(mnemonic))
        return "not an i586 or x87 instruction";
    // The 0F 1F form with an operand is the multi-byte nop of the P6.
    if (mnemonic == "nop" && operands.find_first_not_of(' ') != std::string::npos)
        return "multi-byte nop (P6)";
    return {};
}

// Renders, for example, "0x69e81100: ud2 (0f 0b)" for failure messages.
std::string describe(const Instruction& in) {
    char at[16];
    std::snprintf(at, sizeof at, "0x%08x", in.address);
    std::string bytes;
    for (std::uint8_t b : in.bytes) {
        char h[4];
        // Four bytes hold a space, two hex digits and the NUL.
        std::snprintf(h, sizeof h, "%s%02x", bytes.empty() ? "" : " ", b);
        bytes += h;
    }
    return std::string(at) + ": " + in.text + " (" + bytes + ")";
}

// The checker itself, on lines as objdump prints them: each must come out as the table says.
TEST(InstructionSet, CheckerTellsPentiumCodeFromLaterCode) {
    struct Case {
        const char* line;
        bool allowed;
    };
    // The disallowed cases include opcodes that are in neither set (cmovne, fcomi, fucomip,
    // fisttp, sysenter, ldmxcsr, ud2), vector registers and the multi-byte nop. The allowed ones
    // include padding forms such as lea with eiz and "xchg ax,ax".
    const Case cases[] = {
        {"69e81000:\tc3                   \tret", true},
        {"69e81001:\t8d b4 26 00 00 00 00 \tlea    esi,[esi+eiz*1+0x0]", true},
        {"69e8104e:\t66 90                \txchg   ax,ax", true},
        {"69e8100f:\t90                   \tnop", true},
        {"69e81014:\tdd 05 10 30 e8 69    \tfld    QWORD PTR ds:0x69e83010", true},
        {"69e81039:\tdf e0                \tfnstsw ax", true},
        {"69e81100:\tdf 7c 24 08          \tfistp  QWORD PTR [esp+0x8]", true},
        {"69e81100:\tf3 a5                \trep movs DWORD PTR es:[edi],DWORD PTR ds:[esi]", true},
        {"69e81100:\t00 00                \tadd    BYTE PTR [eax],al", true},
        {"69e81100:\t0f 45 c2             \tcmovne eax,edx", false},
        {"69e81100:\tda c1                \tfcmovb st,st(1)", false},
        {"69e81100:\tdb f1                \tfcomi  st,st(1)", false},
        {"69e81100:\tdf e9                \tfucomip st,st(1)", false},
        {"69e81100:\t0f 1f 44 00 00       \tnop    DWORD PTR [eax+eax*1+0x0]", false},
        {"69e81100:\t66 2e 0f 1f 84 00 00 00 00 00 \tcs nop WORD PTR [eax+eax*1+0x0]", false},
        {"69e81100:\t0f 0b                \tud2", false},
        {"69e81100:\tf2 0f 10 44 24 04    \tmovsd  xmm0,QWORD PTR [esp+0x4]", false},
        {"69e81100:\t66 0f ef c0          \tpxor   xmm0,xmm0", false},
        {"69e81100:\t0f 6f c1             \tmovq   mm0,mm1", false},
        {"69e81100:\t0f ae 14 24          \tldmxcsr DWORD PTR [esp]", false},
        {"69e81100:\tdd 0c 24             \tfisttp QWORD PTR [esp]", false},
        {"69e81100:\t0f 34                \tsysenter", false},
        {"69e81100:\tff                   \t(bad)", false},
    };
    for (const Case& c : cases) {
        auto in = parse_line(c.line);
        ASSERT_TRUE(in.has_value()) << c.line;
        EXPECT_EQ(outside_i586(*in).empty(), c.allowed) << c.line;
    }
    // Label and header lines must give nullopt, so they never count as instructions.
    EXPECT_FALSE(parse_line("69e81000 <.text>:").has_value());
    EXPECT_FALSE(parse_line("Disassembly of section .text:").has_value());
}

class ShippedModule : public ::testing::TestWithParam<const char*> {};

// Reads the module with the project's reader only to learn its sections and image base; the
// disassembly itself comes from objdump.
TEST_P(ShippedModule, ExecutableSectionsHoldOnlyPentiumAndX87Instructions) {
    const std::string module = GetParam();
    const std::string file = std::string(DIST_DIR) + "/" + module + ".gau";
    host::PeFile pe;
    try {
        pe = host::PeFile::read(file);
    } catch (const host::PeError& e) {
        // A missing or unreadable file fails the test with a hint to build first, instead of
        // letting the exception escape.
        FAIL() << e.what() << " (build the target first)";
    }
    // These are the standard PE section flags for "contains code" and "executable"; either one
    // alone makes the section checked.
    constexpr std::uint32_t kCode = 0x20, kExecute = 0x20000000;
    int sections = 0;
    for (const host::PeSection& s : pe.sections) {
        if (!(s.characteristics & (kCode | kExecute))) continue;
        ++sections;
        SCOPED_TRACE(module + ".gau section " + s.name);
        // -z: runs of zero bytes are disassembled too, not skipped.
        const std::string command = std::string("'") + MINGW_OBJDUMP +
                                    "' -D -z -M intel --insn-width=16 -j '" + s.name + "' '" +
                                    file + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr) << command;
        std::string line;
        std::vector<Instruction> code;
        char buf[512];
        while (std::fgets(buf, sizeof buf, pipe)) {
            line = buf;
            if (!line.empty() && line.back() == '\n') line.pop_back();
            if (auto in = parse_line(line)) code.push_back(std::move(*in));
        }
        // A nonzero exit from objdump fails the test before any instruction is checked.
        ASSERT_EQ(pclose(pipe), 0) << command;

        // Every byte of the section, from its first to its last, is one instruction's.
        const std::uint32_t start = pe.image_base + s.rva;
        std::uint32_t at = start;
        for (const Instruction& in : code) {
            // Each instruction must start where the previous one ended: a one-byte ret at
            // 0x69e81000 requires the next to start at 0x69e81001. A skipped or doubly decoded
            // byte fails here.
            ASSERT_EQ(in.address, at) << "a gap or overlap before " << describe(in);
            at += static_cast<std::uint32_t>(in.bytes.size());
        }
        // The instructions together must cover exactly mapped_size() bytes, so no tail of the
        // section goes unread.
        EXPECT_EQ(at - start, s.mapped_size()) << "not every byte of the section was read";

        // Every offending instruction is reported, not just the first.
        for (const Instruction& in : code) {
            const std::string why = outside_i586(in);
            EXPECT_TRUE(why.empty()) << module << ".gau: " << describe(in) << ": " << why;
        }
    }
    // A module with no code or execute section would otherwise pass without a single check.
    EXPECT_GT(sections, 0) << module << ".gau has no executable section";
}

// The same four modules as the other tests; each module's name becomes its test's name.
INSTANTIATE_TEST_SUITE_P(Gau, ShippedModule,
                         ::testing::Values("Calvet", "Dunmere", "Pellow", "Wrenfield"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
