// Runs a program for end-to-end tests and collects what it printed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct ProcessResult {
    int exitCode = -1;  // 128 + signal when killed
    std::string out;
    std::string err;
};

// Replaces this (child) process with program; exits 127 when it cannot.
[[noreturn]] inline void execProgram(const std::string& program,
                                     const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

// How runProgramWith sets up the child before it starts the program.
struct ChildSetup {
    // Runs in the child after its standard streams are in place.
    std::function<void()> inChild;
    // No controlling terminal: the program cannot open /dev/tty.
    bool detach = true;
    // Runs in the parent once the child is started, with its process id.
    std::function<void(pid_t)> started;
};

// Like runProgram, but feeds input from a thread while the output is read,
// so that neither side can fill a pipe and wait for the other.
inline ProcessResult runProgramWith(const std::string& program,
                                    const std::vector<std::string>& args, const std::string& input,
                                    const ChildSetup& setup) {
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (setup.detach) {
            setsid();
        }
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
            close(fd);
        }
        if (setup.inChild) {
            setup.inChild();
        }
        execProgram(program, args);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (setup.started) {
        setup.started(pid);
    }
    signal(SIGPIPE, SIG_IGN);
    std::thread feeder([fd = inPipe[1], &input] {
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t put = write(fd, input.data() + done, input.size() - done);
            if (put <= 0) {
                break;
            }
            done += static_cast<std::size_t>(put);
        }
        close(fd);
    });

    ProcessResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        poll(fds, 2, -1);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                char buf[65536];
                const ssize_t got = read(fds[i].fd, buf, sizeof buf);
                if (got <= 0) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
                }
            }
        }
    }
    feeder.join();
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Runs program with args, feeding input on standard input (a pipe).
inline ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::string& input = "") {
    ChildSetup setup;
    setup.detach = false;
    return runProgramWith(program, args, input, setup);
}

}  // namespace testsupport
