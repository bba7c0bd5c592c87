#include "writer/output_file.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace gcf::writer {

namespace {

// A new file that an interrupt removes. A signal handler reaches nothing but
// static storage, so this slot is the writer's one process-wide state: one
// write at a time is watched, and a second one at the same time in the same
// process is not (its failures still remove its file).
std::atomic<const char*> Pending{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "read from a signal handler");

#ifdef _WIN32
constexpr std::array<int, 2> kSignals = {SIGINT, SIGTERM};
using Disposition = void (*)(int);
#else
constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
using Disposition = struct sigaction;
#endif
// What each signal did before the write; a signal that was ignored stays so.
std::array<Disposition, kSignals.size()> Previous{};
std::array<bool, kSignals.size()> Caught{};

// Removes the new file and lets the signal do what it did before: end the
// process, as a rule. Only async-signal-safe calls.
void RemovePendingAndRaise(int Signal) {
    const char* const Path = Pending.load();
    if (Path != nullptr) {
#ifdef _WIN32
        (void)_unlink(Path);
#else
        (void)unlink(Path);
#endif
    }
    for (size_t I = 0; I < kSignals.size(); ++I) {
        if (kSignals[I] == Signal) {
#ifdef _WIN32
            (void)std::signal(Signal, Previous[I]);
#else
            (void)sigaction(Signal, &Previous[I], nullptr);
#endif
        }
    }
    (void)std::raise(Signal);
}

void Catch(size_t I) {
#ifdef _WIN32
    Previous[I] = std::signal(kSignals[I], RemovePendingAndRaise);
    Caught[I] = Previous[I] != SIG_ERR;
    if (Previous[I] == SIG_IGN) {
        (void)std::signal(kSignals[I], SIG_IGN);
        Caught[I] = false;
    }
#else
    struct sigaction Action {};
    Caught[I] =
        sigaction(kSignals[I], nullptr, &Previous[I]) == 0 && Previous[I].sa_handler != SIG_IGN;
    if (Caught[I]) {
        Action.sa_handler = RemovePendingAndRaise;
        Action.sa_flags = SA_RESTART;
        (void)sigemptyset(&Action.sa_mask);
        Caught[I] = sigaction(kSignals[I], &Action, nullptr) == 0;
    }
#endif
}

void Uncatch(size_t I) {
    if (Caught[I]) {
#ifdef _WIN32
        (void)std::signal(kSignals[I], Previous[I]);
#else
        (void)sigaction(kSignals[I], &Previous[I], nullptr);
#endif
        Caught[I] = false;
    }
}

// Takes the slot for Path and catches the signals; false when another write
// holds the slot. Only the holder of the slot touches the handlers.
bool Watch(const char* Path) {
    const char* Free = nullptr;
    if (!Pending.compare_exchange_strong(Free, Path)) {
        return false;
    }
    for (size_t I = 0; I < kSignals.size(); ++I) {
        Catch(I);
    }
    return true;
}

// Gives the slot back once Path is renamed or removed: an interrupt before
// the handlers are restored removes a path that is no longer there, and the
// next write cannot take the slot before they are.
void Unwatch() {
    for (size_t I = 0; I < kSignals.size(); ++I) {
        Uncatch(I);
    }
    Pending.store(nullptr);
}

// Keeps the signals waiting while a new file is made and watched, so that
// none comes between the two and leaves the file behind.
class HeldSignals {
public:
    HeldSignals() {
#ifndef _WIN32
        sigset_t Held;
        (void)sigemptyset(&Held);
        for (const int Signal : kSignals) {
            (void)sigaddset(&Held, Signal);
        }
        (void)pthread_sigmask(SIG_BLOCK, &Held, &Before);
#endif
    }
    ~HeldSignals() {
#ifndef _WIN32
        (void)pthread_sigmask(SIG_SETMASK, &Before, nullptr);
#endif
    }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
#ifndef _WIN32
    sigset_t Before{};
#endif
};

[[noreturn]] void Failed(const std::string& Path, const std::string& Reason) {
    throw std::runtime_error("cannot write " + Path + ": " + Reason);
}

const char* KindOf(fs::file_type Type) {
    switch (Type) {
    case fs::file_type::directory:
        return "a folder";
    case fs::file_type::block:
    case fs::file_type::character:
        return "a device";
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::socket:
        return "a socket";
    default:
        return "not a regular file";
    }
}

int OpenNew(const std::string& Path) {
#ifdef _WIN32
    return _open(Path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
}

int ProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

void CloseDescriptor(int Descriptor) {
#ifdef _WIN32
    (void)_close(Descriptor);
#else
    (void)close(Descriptor);
#endif
}

std::FILE* StreamOf(int Descriptor) {
#ifdef _WIN32
    return _fdopen(Descriptor, "wb");
#else
    return fdopen(Descriptor, "wb");
#endif
}

// Puts From in To's place; the system's reason when it cannot.
std::string RenameOver(const std::string& From, const std::string& To) {
#ifdef _WIN32
    if (MoveFileExA(From.c_str(), To.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        return std::system_category().message(static_cast<int>(GetLastError()));
    }
#else
    if (std::rename(From.c_str(), To.c_str()) != 0) {
        return std::strerror(errno);
    }
#endif
    return {};
}

} // namespace

OutputFile::OutputFile(const std::string& Path, const std::vector<std::string>& Sources)
    : Shown(Path), Target(Path) {
    Check(Sources);
    Create();
}

OutputFile::~OutputFile() {
    if (File != nullptr) {
        (void)std::fclose(File);
    }
    if (!Written.empty()) {
        (void)std::remove(Written.c_str());
    }
    if (Watched) {
        Unwatch();
    }
}

// Refuses what the finished cache must not replace, and notes the mode of
// the file that it may.
void OutputFile::Check(const std::vector<std::string>& Sources) {
    std::error_code Failure;
    if (fs::is_symlink(fs::symlink_status(Target, Failure))) {
        Target = fs::canonical(Target, Failure).string();
        if (Failure) {
            Failed(Shown, Failure.message());
        }
    }
    const fs::file_status Status = fs::status(Target, Failure);
    if (Status.type() == fs::file_type::not_found) {
        return;
    }
    if (Failure) {
        Failed(Shown, Failure.message());
    }
    if (Status.type() != fs::file_type::regular) {
        Failed(Shown, std::string(KindOf(Status.type())) + ", not a regular file");
    }
    for (const std::string& Source : Sources) {
        if (fs::equivalent(Target, Source, Failure)) {
            Failed(Shown, "it is " + Source + ", which goes into the cache");
        }
    }
    KeepsMode = true;
    Mode = static_cast<unsigned>(Status.permissions() & fs::perms::mask);
}

// Makes the new file in the output's folder under a name of its own: a
// hidden name made from the output's, which no file there holds yet.
void OutputFile::Create() {
    const fs::path Place(Target);
    const std::string Base = Place.filename().string().substr(0, 200);
    static std::atomic<unsigned> Made{0};
    const HeldSignals Held;
    int Descriptor = -1;
    for (int Tries = 0; Descriptor < 0 && Tries < 100; ++Tries) {
        const std::string Name = "." + Base + "." + std::to_string(ProcessId()) + "-" +
                                 std::to_string(Made.fetch_add(1)) + ".new";
        Written = (Place.parent_path() / Name).string();
        Descriptor = OpenNew(Written);
        if (Descriptor < 0 && errno != EEXIST) {
            break;
        }
    }
    if (Descriptor < 0) {
        const int Reason = errno;
        Written.clear();
        Failed(Shown, std::strerror(Reason));
    }
    File = StreamOf(Descriptor);
    if (File == nullptr) {
        const int Reason = errno;
        CloseDescriptor(Descriptor);
        (void)std::remove(Written.c_str());
        Written.clear();
        Failed(Shown, std::strerror(Reason));
    }
    Watched = Watch(Written.c_str());
}

void OutputFile::Commit() {
    std::FILE* const Closing = File;
    File = nullptr;
    if (std::fclose(Closing) != 0) {
        Failed(Shown, std::strerror(errno));
    }
    std::error_code Failure;
    if (KeepsMode) {
        fs::permissions(Written, static_cast<fs::perms>(Mode), Failure);
        if (Failure) {
            Failed(Shown, "cannot give the new cache the old one's mode: " + Failure.message());
        }
    }
    const std::string Refused = RenameOver(Written, Target);
    if (!Refused.empty()) {
        Failed(Shown, Refused);
    }
    if (Watched) {
        Unwatch();
        Watched = false;
    }
    Written.clear();
}

} // namespace gcf::writer
