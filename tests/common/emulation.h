// Test binaries built for the board (32-bit ARM) run on a build machine under a
// user-mode emulator (qemu-arm). The emulator runs one program: an exec of another
// board program from inside it fails (no binfmt handler on a build machine), so the
// tests start board programs through the emulator themselves. On the board, or in
// the native build, nothing changes.
#pragma once

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#ifndef RTU_TEST_EMULATOR
#define RTU_TEST_EMULATOR ""  // set by the build for cross-built tests
#endif

namespace testutil {

// The emulator this test runs under, or "" when programs run natively.
inline const std::string& Emulator() {
    static const std::string path = access(RTU_TEST_EMULATOR, X_OK) == 0 ? RTU_TEST_EMULATOR : "";
    return path;
}

inline bool Emulated() { return !Emulator().empty(); }

// True when `path` is a 32-bit ARM ELF program, such as this build's own programs.
inline bool IsBoardProgram(const std::string& path) {
    Elf32_Ehdr h{};
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool whole = read(fd, &h, sizeof h) == static_cast<ssize_t>(sizeof h);
    close(fd);
    return whole && h.e_ident[EI_MAG0] == ELFMAG0 && h.e_ident[EI_MAG1] == ELFMAG1 &&
           h.e_ident[EI_MAG2] == ELFMAG2 && h.e_ident[EI_MAG3] == ELFMAG3 &&
           h.e_ident[EI_CLASS] == ELFCLASS32 && h.e_machine == EM_ARM;
}

// Whether `program` (a path; relative ones from `cwd` when given) must be started
// through the emulator.
inline bool RunsEmulated(const std::string& program, const std::string& cwd = "") {
    if (!Emulated() || program.empty()) return false;
    return IsBoardProgram(program.front() == '/' || cwd.empty() ? program : cwd + "/" + program);
}

// `argv` as it must be started from this test (in `cwd`, when a relative path names
// the program): through the emulator when it names a board program and the test is
// emulated. `guestEnv` entries (NAME=value) are given to the emulated program only,
// not to the emulator itself (LD_PRELOAD of a board library would fail there).
inline std::vector<std::string> ProgramArgv(std::vector<std::string> argv,
                                            const std::vector<std::string>& guestEnv = {},
                                            const std::string& cwd = "") {
    if (argv.empty() || !RunsEmulated(argv[0], cwd)) return argv;
    std::vector<std::string> out{Emulator()};
    for (const auto& kv : guestEnv) {
        out.push_back("-E");
        out.push_back(kv);
    }
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

// Shell text that replaces the shell with the board program named by "$0", showing
// it `argv0` as its name when one is given.
inline std::string ShellExecProgram(const std::string& argv0 = "") {
    if (Emulated()) return "exec " + Emulator() + (argv0.empty() ? "" : " -0 " + argv0) + " \"$0\"";
    return argv0.empty() ? "exec \"$0\"" : "exec -a " + argv0 + " \"$0\"";
}

}  // namespace testutil
