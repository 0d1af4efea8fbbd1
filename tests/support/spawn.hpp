#pragma once
// Runs a program of the suite as a child process, the way a shell or a batch job starts
// it: in a folder of its own, with chosen standard streams, and with its exit status. Every
// child has a time cap: past it the child and whatever it started are killed and the test
// fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/time_cap.hpp"

namespace test_support {

struct ChildStreams {
    std::string in = "/dev/null";   // file for standard input
    std::string out = "/dev/null";  // file for standard output ("" keeps the test's)
    std::string err = "/dev/null";  // file for standard error
    bool out_closed_pipe = false;   // standard output is a pipe whose reader has gone
    bool err_closed_pipe = false;   // the same for standard error
    bool out_closed = false;        // no standard output at all, as after 1>&-
    bool err_closed = false;        // no standard error, as after 2>&-
    bool remove_folder = false;     // the run folder is deleted before the program starts
};

// Starts `argv` (the program's path first) in `dir` as a process group of its own, so that
// a cap reaches the children it starts too; returns its process id.
inline pid_t spawn_command(const std::vector<std::string>& argv, const std::string& dir,
                           const ChildStreams& s = {}) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (s.out_closed_pipe && pipe(out_pipe) != 0) return -1;
    if (s.err_closed_pipe && pipe(err_pipe) != 0) return -1;
    const pid_t pid = fork();
    if (pid != 0) {
        if (pid > 0) setpgid(pid, pid);  // as the child does, whichever comes first
        // The reading ends go away with the parent's copies.
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd >= 0) close(fd);
        return pid;
    }
    // Child: the test runner may have blocked or ignored signals; start from defaults.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    setpgid(0, 0);
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (s.remove_folder && rmdir(dir.c_str()) != 0) _exit(127);
    auto redirect = [](const std::string& file, int target, int flags) {
        if (file.empty()) return;
        const int fd = open(file.c_str(), flags, 0644);
        if (fd < 0) _exit(127);
        dup2(fd, target);
        close(fd);
    };
    redirect(s.in, 0, O_RDONLY);
    if (s.out_closed_pipe) {
        close(out_pipe[0]);
        dup2(out_pipe[1], 1);
    } else {
        redirect(s.out, 1, O_WRONLY | O_CREAT | O_TRUNC);
    }
    if (s.err_closed_pipe) {
        close(err_pipe[0]);
        dup2(err_pipe[1], 2);
    } else {
        redirect(s.err, 2, O_WRONLY | O_CREAT | O_TRUNC);
    }
    if (s.out_closed) close(1);
    if (s.err_closed) close(2);
    execv(args[0], args.data());
    _exit(127);
}

// Starts the program `exe` in `dir`, without arguments.
inline pid_t spawn_program(const std::string& exe, const std::string& dir,
                           const ChildStreams& s = {}) {
    return spawn_command({exe}, dir, s);
}

// Waits for the child, at most `limit`; returns the exit code, 128 + the signal number for
// a child ended by a signal, or -1 when it did not end in time: it is then killed with its
// process group, and the test fails.
inline int wait_program(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(120)) {
    limit = scaled(limit);
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        }
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > end) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the child process ran past its time cap of " << limit.count()
                          << " s and was killed";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs the shell command `cmd` with the test's standard output and error, at most `limit`;
// returns what wait_program returns.
inline int run_command(const std::string& cmd, std::chrono::seconds limit = std::chrono::seconds(60)) {
    ChildStreams s;
    s.out = "";
    s.err = "";
    const pid_t pid = spawn_command({"/bin/sh", "-c", cmd}, ".", s);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start: " << cmd;
        return -1;
    }
    return wait_program(pid, limit);
}

}  // namespace test_support
