#include "tools/mount_session.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <pthread.h>
#include <sstream>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace gcf::mount {

namespace {

// What the process started ends with, as gcfmount's exit codes say.
constexpr int kServing = 0;
constexpr int kNotServing = 1;

// Threads of the session loop: at most, and kept waiting when idle.
constexpr unsigned kMaxThreads = 8;
constexpr unsigned kIdleThreads = 4;

// Several threads take requests, so that a slow read (a page of the cache
// not yet in memory) holds up no lookup or listing, and readahead of several
// files is served at once; one with -s. The callbacks share nothing that
// changes.
int Loop(fuse_session* Session, const fuse_cmdline_opts& Fuse) {
    fuse_loop_config* Config = Fuse.singlethread != 0 ? nullptr : fuse_loop_cfg_create();
    if (Config == nullptr) {
        return fuse_session_loop(Session);
    }
    fuse_loop_cfg_set_max_threads(Config, kMaxThreads);
    fuse_loop_cfg_set_idle_threads(Config, kIdleThreads);
    fuse_loop_cfg_set_clone_fd(Config, static_cast<unsigned>(Fuse.clone_fd));
    const int Result = fuse_session_loop_mt(Session, Config);
    fuse_loop_cfg_destroy(Config);
    return Result;
}

// A mount table's path, with the octal escapes it writes for blanks and
// backslashes undone.
std::string Unescaped(const std::string& Field) {
    std::string Text;
    for (size_t At = 0; At < Field.size(); ++At) {
        const auto Octal = [&Field](size_t Place) {
            return Place < Field.size() && Field[Place] >= '0' && Field[Place] <= '7';
        };
        if (Field[At] == '\\' && Octal(At + 1) && Octal(At + 2) && Octal(At + 3)) {
            Text += static_cast<char>((Field[At + 1] - '0') * 64 + (Field[At + 2] - '0') * 8 +
                                      (Field[At + 3] - '0'));
            At += 3;
        } else {
            Text += Field[At];
        }
    }
    return Text;
}

// Whether the kernel still lists a mount at Folder. Read from the table, not
// from the folder, which would ask this very daemon.
bool IsMounted(const std::string& Folder) {
    std::ifstream Table("/proc/self/mountinfo");
    std::string Line;
    while (std::getline(Table, Line)) {
        std::istringstream Fields(Line);
        std::string Skip;
        std::string Where;
        Fields >> Skip >> Skip >> Skip >> Skip >> Where;
        if (Unescaped(Where) == Folder) {
            return true;
        }
    }
    return false;
}

// The signals that end the session: SIGTERM, SIGINT (Ctrl-C) and SIGHUP.
sigset_t EndingSignals() {
    sigset_t Ending;
    sigemptyset(&Ending);
    sigaddset(&Ending, SIGTERM);
    sigaddset(&Ending, SIGINT);
    sigaddset(&Ending, SIGHUP);
    return Ending;
}

// While held, the ending signals are blocked in this thread and in every
// thread started meanwhile, the session's among them, so that only the
// Ender takes them.
class EndingSignalsBlocked {
public:
    EndingSignalsBlocked() {
        const sigset_t Ending = EndingSignals();
        pthread_sigmask(SIG_BLOCK, &Ending, &Before);
    }
    EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
    EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;
    ~EndingSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &Before, nullptr); }

private:
    sigset_t Before{};
};

// Ends the session on an ending signal, in two steps. First the read-ahead:
// a store of it may wait for a page that a read holds until its reply, and
// a session loop that has ended leaves requests unanswered (libfuse's
// threads drop what they take once told to end), so it is stopped while the
// session still answers. Then the loop, told to end and woken by a request
// of its own, a statfs of the mount, after which it sees that it has ended.
class Ender {
public:
    Ender(fuse_session* Ended, ReadAhead& Read, const std::string& Mounted)
        : Session(Ended), Ahead(Read), Folder(Mounted) {}
    Ender(const Ender&) = delete;
    Ender& operator=(const Ender&) = delete;
    ~Ender() { Finish(); }

    bool Start() noexcept {
        try {
            Worker = std::thread([this] { Run(); });
        } catch (...) {
            return false;
        }
        return true;
    }
    // Once the loop has ended and the mount is unmounted: a statfs from Run
    // then no longer waits for an answer.
    void Finish() noexcept {
        LoopEnded.store(true);
        if (Worker.joinable()) {
            pthread_kill(Worker.native_handle(), SIGHUP); // ends its wait
            Worker.join();
        }
    }

private:
    void Run() noexcept {
        const sigset_t Ending = EndingSignals();
        int Signal = 0;
        while (sigwait(&Ending, &Signal) != 0) {
        }
        if (LoopEnded.load()) {
            return;
        }
        Ahead.Stop();
        fuse_session_exit(Session);
        struct statvfs Status {};
        statvfs(Folder.c_str(), &Status);
    }

    fuse_session* Session;
    ReadAhead& Ahead;
    const std::string& Folder;
    std::atomic<bool> LoopEnded{false};
    std::thread Worker;
};

// Without -f, once mounted: the process started stays until the daemon says
// whether it serves the mount, and ends with 0 or 1 by that, so that a mount
// that fails after mounting (libfuse refusing what the kernel offers at
// INIT) ends gcfmount with FUSE's message and 1 as in the foreground. True
// in the daemon, with Report the pipe to say it on.
bool BecomeDaemon(fuse_session* Session, int& Report) {
    std::array<int, 2> Pipe{};
    if (pipe2(Pipe.data(), O_CLOEXEC) != 0) {
        std::fprintf(stderr, "gcfmount: cannot start the daemon: %s\n", std::strerror(errno));
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t Daemon = fork();
    if (Daemon < 0) {
        std::fprintf(stderr, "gcfmount: cannot start the daemon: %s\n", std::strerror(errno));
        close(Pipe[0]);
        close(Pipe[1]);
        return false;
    }
    if (Daemon > 0) {
        // The session's descriptor is the daemon's alone, so that its end
        // ends the connection.
        close(Pipe[1]);
        close(fuse_session_fd(Session));
        // A daemon that does not serve says so, then closes the pipe by
        // ending, once it has unmounted.
        char Serving = 0;
        ssize_t Got = 0;
        do {
            Got = read(Pipe[0], &Serving, 1);
        } while (Got < 0 && errno == EINTR);
        if (Got != 1 || Serving != 1) {
            do {
                Got = read(Pipe[0], &Serving, 1);
            } while (Got > 0 || (Got < 0 && errno == EINTR));
            _exit(kNotServing);
        }
        _exit(kServing);
    }
    close(Pipe[0]);
    setsid();
    if (chdir("/") != 0) {
        // The mount folder is resolved already; "/" only keeps no folder busy.
    }
    Report = Pipe[1];
    return true;
}

// In the daemon, beside the session: a statfs of the mount waits until the
// kernel's INIT has been answered, and fails when libfuse refused it, having
// said why on standard error. Once serving, the daemon's standard streams
// go to /dev/null, as a daemon's do, and Report is closed; otherwise it
// stays open until the daemon ends, unmounted.
void ReportServing(const std::string& Folder, int Report, bool& Serves) {
    struct statvfs Status {};
    Serves = statvfs(Folder.c_str(), &Status) == 0;
    if (Serves) {
        const int Nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (Nothing >= 0) {
            dup2(Nothing, STDIN_FILENO);
            dup2(Nothing, STDOUT_FILENO);
            dup2(Nothing, STDERR_FILENO);
            close(Nothing);
        }
    }
    const char Said = Serves ? 1 : 0;
    if (write(Report, &Said, 1) != 1) {
        // The process started has gone: nobody waits for the answer.
    }
    if (Serves) {
        close(Report);
    }
}

} // namespace

bool ServeMounted(fuse_session* Session, ReadAhead& Ahead, const fuse_cmdline_opts& Fuse,
                  const std::string& Folder) {
    int Report = -1;
    if (Fuse.foreground == 0 && !BecomeDaemon(Session, Report)) {
        fuse_session_unmount(Session);
        return false;
    }
    // Threads are started after the fork, which they would not outlive.
    std::thread Reporter;
    bool Serves = false;
    std::optional<EndingSignalsBlocked> Blocked(std::in_place);
    Ahead.Start();
    Ender Ending(Session, Ahead, Folder);
    const bool Ends = Ending.Start();
    try {
        if (Report >= 0) {
            Reporter = std::thread(ReportServing, Folder, Report, std::ref(Serves));
        }
    } catch (...) {
        // No thread to wait for INIT with: mounted, as far as can be told.
        Serves = true;
        const char Said = 1;
        if (write(Report, &Said, 1) != 1) {
            // As in ReportServing.
        }
        close(Report);
    }
    if (!Ends) {
        Blocked.reset(); // libfuse's own handlers end the loop, as they can
    }
    const int Ended = Loop(Session, Fuse);
    // Unmounted from outside, the kernel has ended every request, and no
    // store waits any more.
    Ahead.Stop();
    fuse_session_unmount(Session);
    Ending.Finish();
    if (Reporter.joinable()) {
        Reporter.join();
    }
    if (Report >= 0 && !Serves) {
        close(Report);
    }
    // Ended by the Ender, the loop gives 0; ended by libfuse's handlers, the
    // signal's number: a success once the folder is unmounted here.
    return Ended == 0 || (Ended > 0 && !IsMounted(Folder));
}

} // namespace gcf::mount
