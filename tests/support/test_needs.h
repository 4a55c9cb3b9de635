#pragma once
// What a test needs of its machine. A test that lacks a program or package skips, naming it; in a
// CI run (CI=true) it fails instead, so that a broken install step cannot hide a whole suite. A
// case that must run as an ordinary user (root reads every folder) runs, when the tests run as
// root, in a child that has dropped to uid and gid 65534.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testsupport {

inline bool UnderCi() {
    const char* ci = std::getenv("CI");
    std::string v = ci != nullptr ? ci : "";
    for (char& c : v) c = char(std::tolower(static_cast<unsigned char>(c)));
    return v == "1" || v == "true" || v == "yes";
}

// The full path of a program found on PATH; empty when there is none.
inline std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
        const std::string full = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (::access(full.c_str(), X_OK) == 0) return full;
    }
    return {};
}

// Runs the program with the arguments (no shell) and gives its exit code (-1 when it could not
// run or did not exit); its standard output and error end up in output.
inline int RunProgram(const std::vector<std::string>& argv, std::string& output) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int err = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) output.append(buf, size_t(n));
    ::close(fds[0]);
    if (err != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

} // namespace testsupport

// Skips the test when present is false, naming what is missing; under CI fails it instead.
#define OSTREL_REQUIRE(present, what)                                                              \
    do {                                                                                           \
        if (!(present)) {                                                                          \
            if (::testsupport::UnderCi()) FAIL() << "missing under CI: " << (what);                \
            GTEST_SKIP() << (what);                                                                \
        }                                                                                          \
    } while (0)

// The first statement of a test that must run as an ordinary user. Run as root, the test runs
// again in a child as uid 65534 (this program, this test alone) and passes when the child's run
// passes; the body that follows is left out here.
#define OSTREL_RUN_AS_ORDINARY_USER()                                                              \
    do {                                                                                           \
        if (::geteuid() != 0) break;                                                               \
        const std::string setpriv = ::testsupport::FindProgram("setpriv");                         \
        OSTREL_REQUIRE(!setpriv.empty(), "setpriv is not installed");                              \
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();                \
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();         \
        std::string out;                                                                           \
        const int code = ::testsupport::RunProgram(                                                \
            {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", self,                    \
             std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},       \
            out);                                                                                  \
        EXPECT_EQ(code, 0) << out;                                                                 \
        /* a child that skipped has not run the case */                                            \
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;                      \
        EXPECT_EQ(out.find("[  SKIPPED ]"), std::string::npos) << out;                             \
        return;                                                                                    \
    } while (0)
