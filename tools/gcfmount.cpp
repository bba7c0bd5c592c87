// gcfmount: shows a GCF cache as a read-only folder through FUSE, with the
// items, paths and sizes the Unix-host plugin reports.
#define FUSE_USE_VERSION 312
#include "tools/cache_mount.h"
#include "tools/text_output.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <fuse_lowlevel.h>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <vector>

#ifndef GCFMOUNT_VERSION
#define GCFMOUNT_VERSION "unknown"
#endif

using gcf::mount::CacheMount;
using gcf::mount::MountNode;

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitMount = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCache = 4;

// Nothing in a mounted cache ever changes, so the kernel may keep what it
// was told for as long as it likes.
constexpr double kForever = 86400.0 * 365;

// Threads of the session loop: at most, and kept waiting when idle.
constexpr unsigned kMaxThreads = 8;
constexpr unsigned kIdleThreads = 4;

const char* const kUsage = "Usage: gcfmount [-f] [-o OPTIONS] CACHE.gcf MOUNTPOINT\n"
                           "       gcfmount --help | --version\n";

const char* const kHelp =
    "Mounts a GCF cache as a read-only folder; unmount with fusermount3 -u MOUNTPOINT.\n"
    "\n"
    "Options:\n"
    "  -f                stay in the foreground until unmounted\n"
    "  -o OPTIONS        mount options for FUSE, separated by commas (e.g. allow_other)\n"
    "  -h, --help        this text\n"
    "  --version         the version\n"
    "\n"
    "Folders show as rwxr-xr-x and files as r--r--r--, owned by the mounting user, with\n"
    "the cache file's modification time. Items the plugin leaves out are left out, and\n"
    "so are items whose name holds '/', items below a file and all but one item of a\n"
    "path that several items share (a folder before a file, then the first); their\n"
    "number is reported. Every change is refused (read-only file system); a file whose\n"
    "data cannot be found in the cache reads as an I/O error.\n"
    "\n"
    "Exit codes:\n"
    "  0  success: mounted, or unmounted again with -f\n"
    "  1  the mount point cannot be used, the mount fails, or the text asked\n"
    "     for cannot be written\n"
    "  2  bad command line or mount options\n"
    "  4  the cache cannot be opened\n";

// How the terminal reads names, from the locale that main takes from the
// environment.
gcf::tool::TerminalText Terminal = gcf::tool::TerminalText::SingleByte();

std::string PrintableName(const std::string& Name) {
    return gcf::tool::PrintableName(Name, Terminal);
}

void Message(const std::string& Text) {
    std::fflush(stdout);
    std::fprintf(stderr, "gcfmount: %s\n", Text.c_str());
}

struct Options {
    bool Foreground = false;
    std::vector<std::string> MountOptions;
    std::string Cache;
    std::string MountPoint;  // as given, for messages
    std::string MountFolder; // resolved: the daemon runs in "/"
};

bool ParseOptions(int Argc, char** Argv, Options& Opts, bool& Done) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): the one view of argv.
    const std::vector<std::string> Args(Argv, Argv + Argc);
    std::vector<std::string> Positional;
    bool OptionsEnded = false;
    for (size_t I = 1; I < Args.size(); ++I) {
        const std::string& Arg = Args[I];
        if (OptionsEnded || Arg.empty() || Arg[0] != '-' || Arg == "-") {
            Positional.push_back(Arg);
        } else if (Arg == "--") {
            OptionsEnded = true;
        } else if (Arg == "-h" || Arg == "--help") {
            std::printf("%s\n%s", kUsage, kHelp);
            Done = true;
            return true;
        } else if (Arg == "--version") {
            std::printf("gcfmount %s\n", GCFMOUNT_VERSION);
            Done = true;
            return true;
        } else if (Arg == "-f") {
            Opts.Foreground = true;
        } else if (Arg == "-o") {
            if (I + 1 >= Args.size() || Args[I + 1].empty()) {
                Message("-o needs a value");
                return false;
            }
            Opts.MountOptions.push_back(Args[++I]);
        } else if (Arg.rfind("-o", 0) == 0) {
            Opts.MountOptions.push_back(Arg.substr(2));
        } else {
            Message("unknown option " + PrintableName(Arg));
            return false;
        }
    }
    if (Positional.size() != 2) {
        Message(Positional.empty()       ? "no cache given"
                : Positional.size() == 1 ? "no mount point given"
                                         : "one cache and one mount point only");
        return false;
    }
    Opts.Cache = Positional[0];
    Opts.MountPoint = Positional[1];
    return true;
}

// FUSE's option lists are split at commas, and a backslash takes the next
// character as it is.
std::string EscapedOption(const std::string& Value) {
    std::string Escaped;
    for (const char Character : Value) {
        if (Character == ',' || Character == '\\') {
            Escaped += '\\';
        }
        Escaped += Character;
    }
    return Escaped;
}

// Every read the kernel sends costs a round trip that is mostly the waking
// of idle processors, and a reader that walks a folder (cp -r, cat *) reads
// one small file after another. So when a file is read, the files after it
// in its folder are read here too and stored in the kernel's page cache
// before they are asked for, and so are the first files of folders listed
// while files are being read. Walks that read nothing push nothing.
//
// A store may wait for a page that the kernel holds while it waits for a
// read reply, so stores come only from this one thread, never from a
// request handler, and handlers only hand it work, dropped when it is busy.
// The bytes come through the same checked read as any read; what fails the
// checks is not stored, and the kernel's read of it then fails as before.
// Pages stored hold a file's true bytes, as pages read before a cut would.
class Pusher {
public:
    // Files and bytes pushed ahead of a reader in one folder.
    static constexpr size_t kFilesAhead = 32;
    static constexpr uint64_t kBytesAhead = 4u << 20;

    explicit Pusher(const CacheMount& Source)
        : Mount(Source), Claimed(new std::atomic<bool>[Source.Tree().NodeCount()]) {
        for (size_t Node = 0; Node < Source.Tree().NodeCount(); ++Node) {
            Claimed[Node].store(false, std::memory_order_relaxed);
        }
    }
    Pusher(const Pusher&) = delete;
    Pusher& operator=(const Pusher&) = delete;
    ~Pusher() { Stop(); }

    // After the session is mounted and, without -f, the daemon forked.
    // The signals that end the session are kept from the thread, so that
    // they reach the session's own threads, whose waits they end; taken by
    // this thread, they would leave the session waiting for a request.
    bool Start(fuse_session* Served) {
        Session = Served;
        sigset_t Ending;
        sigset_t Before;
        sigemptyset(&Ending);
        sigaddset(&Ending, SIGTERM);
        sigaddset(&Ending, SIGINT);
        sigaddset(&Ending, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &Ending, &Before);
        bool Started = true;
        try {
            Worker = std::thread([this] { Run(); });
        } catch (...) {
            Started = false; // reads then simply all come from the kernel
        }
        pthread_sigmask(SIG_SETMASK, &Before, nullptr);
        return Started;
    }

    // Ends the thread, dropping what is queued; a store under way finishes
    // or fails first, as the session has ended.
    void Stop() {
        {
            const std::lock_guard<std::mutex> Hold(Lock);
            Stopping = true;
        }
        Wake.notify_one();
        if (Worker.joinable()) {
            Worker.join();
        }
    }

    // From a read handler: queues the files after Node, never waits.
    void FileRead(uint32_t Node) noexcept {
        Claimed[Node].store(true, std::memory_order_relaxed);
        LastRead.store(Now(), std::memory_order_relaxed);
        const MountNode& File = Mount.Tree().Node(Node);
        Enqueue(File.Parent, File.Position + 1);
    }

    // From a listing handler, once the kernel has had all of Folder's
    // entries and so knows its files: while files are being read, a walk
    // that reads is likely to read this folder's files next; a walk that
    // reads nothing (ls -R, find) has nothing pushed.
    void FolderListed(uint32_t Folder) noexcept {
        if (Now() - LastRead.load(std::memory_order_relaxed) < kReadingLately) {
            Enqueue(Folder, 0);
        }
    }

private:
    struct Work {
        uint32_t Folder;
        uint32_t Position;
    };
    // How long after a file's read the mount counts as being read.
    static constexpr int64_t kReadingLately = 1000000000; // ns

    static int64_t Now() noexcept {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void Enqueue(uint32_t Folder, uint32_t Position) noexcept {
        {
            const std::lock_guard<std::mutex> Hold(Lock);
            if (Stopping || Count == Queue.size()) {
                return;
            }
            Queue[(Head + Count) % Queue.size()] = Work{Folder, Position};
            ++Count;
        }
        Wake.notify_one();
    }

    void Run() noexcept {
        try {
            std::vector<uint32_t> Files;
            std::vector<uint8_t> Buffer;
            for (;;) {
                Work Next{};
                {
                    std::unique_lock<std::mutex> Hold(Lock);
                    Wake.wait(Hold, [this] { return Stopping || Count != 0; });
                    if (Stopping) {
                        return;
                    }
                    Next = Queue[Head];
                    Head = (Head + 1) % Queue.size();
                    --Count;
                }
                Mount.Tree().FilesFrom(Next.Folder, Next.Position, kFilesAhead, kBytesAhead, Files);
                for (const uint32_t File : Files) {
                    if (Claimed[File].exchange(true, std::memory_order_relaxed)) {
                        continue; // read or pushed already
                    }
                    if (!Push(File, Buffer)) {
                        return;
                    }
                }
            }
        } catch (...) {
            // Out of memory: reads go on through the kernel as before.
        }
    }

    // False once the session is gone.
    bool Push(uint32_t File, std::vector<uint8_t>& Buffer) {
        const size_t Size = Mount.Tree().Size(File);
        if (Buffer.size() < Size) {
            Buffer.resize(Size);
        }
        size_t Length = 0;
        if (Mount.Read(File, 0, Size, Buffer.data(), Length) != 0 || Length != Size) {
            return true;
        }
        // One buffer in memory, as FUSE_BUFVEC_INIT makes, without its C
        // compound literal.
        fuse_bufvec Data{};
        Data.count = 1;
        Data.buf[0].size = Length;
        Data.buf[0].mem = Buffer.data();
        Data.buf[0].fd = -1;
        const int Result = fuse_lowlevel_notify_store(Session, CacheMount::NodeNumber(File), 0,
                                                      &Data, static_cast<fuse_buf_copy_flags>(0));
        // ENOENT: the kernel holds no inode for the file, so nothing to fill.
        return Result != -ENODEV && Result != -EBADF;
    }

    const CacheMount& Mount;
    fuse_session* Session = nullptr;
    // Per node: read by the kernel or taken by the pusher, so never pushed
    // (again).
    std::unique_ptr<std::atomic<bool>[]> Claimed;
    std::mutex Lock;
    std::condition_variable Wake;
    std::atomic<int64_t> LastRead{-kReadingLately};
    std::array<Work, 64> Queue{};
    size_t Head = 0;
    size_t Count = 0;
    bool Stopping = false;
    std::thread Worker;
};

// What the callbacks share: the mount, the pusher, and what the kernel said
// it can do. Set in Start, before the kernel sends anything else.
struct Served {
    const CacheMount& Mount;
    Pusher& Ahead;
    bool SkipsFileOpens = false;
    bool SkipsFolderOpens = false;
};

Served& ServedBy(fuse_req_t Request) {
    return *static_cast<Served*>(fuse_req_userdata(Request));
}

const CacheMount& MountOf(fuse_req_t Request) {
    return ServedBy(Request).Mount;
}

// Every callback answers exactly once and lets nothing escape into libfuse.
template <typename Body> void Answer(fuse_req_t Request, Body&& Run) {
    try {
        Run(MountOf(Request));
    } catch (...) {
        fuse_reply_err(Request, ENOMEM);
    }
}

bool FindNode(fuse_req_t Request, const CacheMount& Mount, fuse_ino_t Number, uint32_t& Node) {
    if (!Mount.IsNode(Number)) {
        fuse_reply_err(Request, ENOENT);
        return false;
    }
    Node = CacheMount::NodeOf(Number);
    return true;
}

// What the kernel keeps of a node; nothing in the tree ever changes.
fuse_entry_param EntryOf(const CacheMount& Mount, uint32_t Node) {
    fuse_entry_param Entry{};
    Entry.ino = CacheMount::NodeNumber(Node);
    Entry.attr_timeout = kForever;
    Entry.entry_timeout = kForever;
    Mount.Attributes(Node, Entry.attr);
    return Entry;
}

void Lookup(fuse_req_t Request, fuse_ino_t Parent, const char* Name) {
    Answer(Request, [&](const CacheMount& Mount) {
        uint32_t Folder = 0;
        if (!FindNode(Request, Mount, Parent, Folder)) {
            return;
        }
        const uint32_t Child = Mount.Tree().Child(Folder, Name);
        if (Child == gcf::mount::kNoNode) {
            fuse_reply_err(Request, ENOENT);
            return;
        }
        const fuse_entry_param Entry = EntryOf(Mount, Child);
        fuse_reply_entry(Request, &Entry);
    });
}

void GetAttributes(fuse_req_t Request, fuse_ino_t Number, fuse_file_info* /*File*/) {
    Answer(Request, [&](const CacheMount& Mount) {
        uint32_t Node = 0;
        if (!FindNode(Request, Mount, Number, Node)) {
            return;
        }
        struct stat Status {};
        Mount.Attributes(Node, Status);
        fuse_reply_attr(Request, &Status, kForever);
    });
}

void OpenFolder(fuse_req_t Request, fuse_ino_t Number, fuse_file_info* File) {
    Answer(Request, [&](const CacheMount& Mount) {
        uint32_t Node = 0;
        if (!FindNode(Request, Mount, Number, Node)) {
            return;
        }
        if (!Mount.Tree().IsDirectory(Node)) {
            fuse_reply_err(Request, ENOTDIR);
            return;
        }
        // As for files: no opendir or releasedir where the kernel can do
        // without, and it then keeps every listing as it would with
        // cache_readdir.
        if (ServedBy(Request).SkipsFolderOpens) {
            fuse_reply_err(Request, ENOSYS);
            return;
        }
        File->cache_readdir = 1;
        File->keep_cache = 1;
        fuse_reply_open(Request, File);
    });
}

// Positions 0 and 1 are "." and "..", then the folder's children in order.
// With WithAttributes each entry comes with what lookup would give, so that
// walking a folder asks for no lookup of its children.
void ListFolder(fuse_req_t Request, fuse_ino_t Number, size_t Size, off_t Offset,
                bool WithAttributes) {
    Answer(Request, [&](const CacheMount& Mount) {
        uint32_t Node = 0;
        if (!FindNode(Request, Mount, Number, Node)) {
            return;
        }
        const MountNode& Folder = Mount.Tree().Node(Node);
        thread_local std::vector<char> Buffer;
        if (Buffer.size() < Size) {
            Buffer.resize(Size);
        }
        // The list keeps names without a NUL; each is copied here with one.
        thread_local std::array<char, gcf::HostItemList::kMostPathBytes + 1> Name{};
        size_t Used = 0;
        const uint64_t End = uint64_t{Folder.ChildCount} + 2;
        for (auto Position = static_cast<uint64_t>(Offset < 0 ? 0 : Offset); Position < End;
             ++Position) {
            uint32_t Shown = Node;
            std::string_view Text = ".";
            if (Position == 1) {
                Shown = Node == gcf::mount::kRootNode ? Node : Folder.Parent;
                Text = "..";
            } else if (Position >= 2) {
                Shown = Mount.Tree().ChildAt(Folder, static_cast<uint32_t>(Position - 2));
                Text = Mount.Tree().Name(Shown).substr(0, gcf::HostItemList::kMostPathBytes);
            }
            Text.copy(Name.data(), Text.size());
            Name[Text.size()] = '\0';
            const fuse_entry_param Entry = EntryOf(Mount, Shown);
            const auto Next = static_cast<off_t>(Position + 1);
            const size_t Needed = WithAttributes
                                      ? fuse_add_direntry_plus(Request, &Buffer[Used], Size - Used,
                                                               Name.data(), &Entry, Next)
                                      : fuse_add_direntry(Request, &Buffer[Used], Size - Used,
                                                          Name.data(), &Entry.attr, Next);
            if (Needed > Size - Used) {
                break;
            }
            Used += Needed;
        }
        // The listing's end, asked for after the kernel has taken in every
        // entry before it, with the node of each when they came with
        // attributes.
        if (WithAttributes && Used == 0) {
            ServedBy(Request).Ahead.FolderListed(Node);
        }
        fuse_reply_buf(Request, Buffer.data(), Used);
    });
}

void ReadFolder(fuse_req_t Request, fuse_ino_t Number, size_t Size, off_t Offset,
                fuse_file_info* /*File*/) {
    ListFolder(Request, Number, Size, Offset, false);
}

void ReadFolderWithAttributes(fuse_req_t Request, fuse_ino_t Number, size_t Size, off_t Offset,
                              fuse_file_info* /*File*/) {
    ListFolder(Request, Number, Size, Offset, true);
}

void OpenFile(fuse_req_t Request, fuse_ino_t Number, fuse_file_info* File) {
    Answer(Request, [&](const CacheMount& Mount) {
        uint32_t Node = 0;
        if (!FindNode(Request, Mount, Number, Node)) {
            return;
        }
        if (Mount.Tree().IsDirectory(Node)) {
            fuse_reply_err(Request, EISDIR);
            return;
        }
        if ((File->flags & O_ACCMODE) != O_RDONLY || (File->flags & O_TRUNC) != 0) {
            fuse_reply_err(Request, EROFS);
            return;
        }
        // Files keep no state between calls, so where the kernel can, it is
        // told to send no open or release for them at all: two round trips
        // fewer for every file read. Without opens it keeps a file's pages
        // across opens; with them it is told to, so that pushed pages stay.
        if (ServedBy(Request).SkipsFileOpens) {
            fuse_reply_err(Request, ENOSYS);
            return;
        }
        File->keep_cache = 1;
        fuse_reply_open(Request, File);
    });
}

void ReadFile(fuse_req_t Request, fuse_ino_t Number, size_t Size, off_t Offset,
              fuse_file_info* /*File*/) {
    Answer(Request, [&](const CacheMount& Mount) {
        uint32_t Node = 0;
        if (!FindNode(Request, Mount, Number, Node)) {
            return;
        }
        if (Offset < 0) {
            fuse_reply_err(Request, EINVAL);
            return;
        }
        // One buffer per session thread, grown to the largest read asked
        // for and kept, so that reads allocate nothing.
        thread_local std::vector<uint8_t> Buffer;
        if (Buffer.size() < Size) {
            Buffer.resize(Size);
        }
        size_t Length = 0;
        const int Failure =
            Mount.Read(Node, static_cast<uint64_t>(Offset), Size, Buffer.data(), Length);
        if (Failure != 0) {
            fuse_reply_err(Request, Failure);
            return;
        }
        // A file's first read: its later siblings are likely next. Queued
        // before the reply so that the pusher wakes while it travels.
        if (Offset == 0) {
            ServedBy(Request).Ahead.FileRead(Node);
        }
        fuse_reply_buf(Request, reinterpret_cast<const char*>(Buffer.data()), Length);
    });
}

void FileSystemStatus(fuse_req_t Request, fuse_ino_t /*Number*/) {
    Answer(Request, [&](const CacheMount& Mount) {
        struct statvfs Status {};
        Status.f_bsize = 4096;
        Status.f_frsize = 4096;
        Status.f_files = Mount.Tree().NodeCount();
        Status.f_namemax = 255;
        Status.f_flag = ST_RDONLY;
        fuse_reply_statfs(Request, &Status);
    });
}

// Every change is refused, whatever the mount options say.
void RefuseSetAttributes(fuse_req_t Request, fuse_ino_t /*Number*/, struct stat* /*Status*/,
                         int /*Which*/, fuse_file_info* /*File*/) {
    fuse_reply_err(Request, EROFS);
}
void RefuseMakeNode(fuse_req_t Request, fuse_ino_t /*Parent*/, const char* /*Name*/,
                    mode_t /*Mode*/, dev_t /*Device*/) {
    fuse_reply_err(Request, EROFS);
}
void RefuseMakeFolder(fuse_req_t Request, fuse_ino_t /*Parent*/, const char* /*Name*/,
                      mode_t /*Mode*/) {
    fuse_reply_err(Request, EROFS);
}
void RefuseRemove(fuse_req_t Request, fuse_ino_t /*Parent*/, const char* /*Name*/) {
    fuse_reply_err(Request, EROFS);
}
void RefuseSymbolicLink(fuse_req_t Request, const char* /*Target*/, fuse_ino_t /*Parent*/,
                        const char* /*Name*/) {
    fuse_reply_err(Request, EROFS);
}
void RefuseRename(fuse_req_t Request, fuse_ino_t /*Parent*/, const char* /*Name*/,
                  fuse_ino_t /*NewParent*/, const char* /*NewName*/, unsigned int /*Flags*/) {
    fuse_reply_err(Request, EROFS);
}
void RefuseLink(fuse_req_t Request, fuse_ino_t /*Number*/, fuse_ino_t /*NewParent*/,
                const char* /*NewName*/) {
    fuse_reply_err(Request, EROFS);
}
void RefuseWrite(fuse_req_t Request, fuse_ino_t /*Number*/, const char* /*Data*/, size_t /*Size*/,
                 off_t /*Offset*/, fuse_file_info* /*File*/) {
    fuse_reply_err(Request, EROFS);
}
void RefuseCreate(fuse_req_t Request, fuse_ino_t /*Parent*/, const char* /*Name*/, mode_t /*Mode*/,
                  fuse_file_info* /*File*/) {
    fuse_reply_err(Request, EROFS);
}
void RefuseSetExtendedAttribute(fuse_req_t Request, fuse_ino_t /*Number*/, const char* /*Name*/,
                                const char* /*Value*/, size_t /*Size*/, int /*Flags*/) {
    fuse_reply_err(Request, EROFS);
}
void RefuseRemoveExtendedAttribute(fuse_req_t Request, fuse_ino_t /*Number*/,
                                   const char* /*Name*/) {
    fuse_reply_err(Request, EROFS);
}
void RefuseAllocate(fuse_req_t Request, fuse_ino_t /*Number*/, int /*Mode*/, off_t /*Offset*/,
                    off_t /*Length*/, fuse_file_info* /*File*/) {
    fuse_reply_err(Request, EROFS);
}

void Start(void* Data, fuse_conn_info* Connection) {
    Served& Shared = *static_cast<Served*>(Data);
    Shared.SkipsFileOpens = (Connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
    Shared.SkipsFolderOpens = (Connection->capable & FUSE_CAP_NO_OPENDIR_SUPPORT) != 0;
    // Every listing with attributes, not only where the kernel guesses that
    // lookups follow: a walk of the tree then costs a request per folder
    // rather than one per item.
    Connection->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS_AUTO);
}

fuse_lowlevel_ops Operations() {
    fuse_lowlevel_ops Ops{};
    Ops.init = Start;
    Ops.lookup = Lookup;
    Ops.getattr = GetAttributes;
    Ops.opendir = OpenFolder;
    Ops.readdir = ReadFolder;
    Ops.readdirplus = ReadFolderWithAttributes;
    Ops.open = OpenFile;
    Ops.read = ReadFile;
    Ops.statfs = FileSystemStatus;
    Ops.setattr = RefuseSetAttributes;
    Ops.mknod = RefuseMakeNode;
    Ops.mkdir = RefuseMakeFolder;
    Ops.unlink = RefuseRemove;
    Ops.rmdir = RefuseRemove;
    Ops.symlink = RefuseSymbolicLink;
    Ops.rename = RefuseRename;
    Ops.link = RefuseLink;
    Ops.write = RefuseWrite;
    Ops.create = RefuseCreate;
    Ops.setxattr = RefuseSetExtendedAttribute;
    Ops.removexattr = RefuseRemoveExtendedAttribute;
    Ops.fallocate = RefuseAllocate;
    return Ops;
}

std::string LeftOutReport(const gcf::mount::LeftOutCounts& Counts) {
    std::string Text;
    auto Add = [&Text](uint64_t Count, const char* What) {
        if (Count != 0) {
            Text += (Text.empty() ? "" : ", ") + std::to_string(Count) + " " + What;
        }
    };
    Add(Counts.SlashInName, "whose name holds '/'");
    Add(Counts.UnusableName, "whose name is empty or '.'");
    Add(Counts.DuplicatePath, "whose path another item shows");
    Add(Counts.BelowFile, "below a file");
    Add(Counts.NoFolderAbove, "below an item left out");
    return Text;
}

// Several threads take requests, so that a slow read (a page of the cache
// not yet in memory) holds up no lookup or listing, and readahead of several
// files is served at once. The callbacks share nothing that changes.
int Loop(fuse_session* Session) {
    fuse_loop_config* Config = fuse_loop_cfg_create();
    if (Config == nullptr) {
        return fuse_session_loop(Session);
    }
    fuse_loop_cfg_set_max_threads(Config, kMaxThreads);
    fuse_loop_cfg_set_idle_threads(Config, kIdleThreads);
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

int Serve(const CacheMount& Mount, const Options& Opts) {
    std::vector<std::string> Words{"gcfmount"};
    for (const std::string& Option : Opts.MountOptions) {
        Words.emplace_back("-o");
        Words.push_back(Option);
    }
    // Last, so that no option given can make the mount writable.
    Words.emplace_back("-o");
    Words.push_back("ro,default_permissions,subtype=gcf,fsname=" + EscapedOption(Opts.Cache));
    std::vector<char*> Argv;
    Argv.reserve(Words.size());
    for (std::string& Word : Words) {
        Argv.push_back(Word.data());
    }
    fuse_args Args = FUSE_ARGS_INIT(static_cast<int>(Argv.size()), Argv.data());
    const fuse_lowlevel_ops Ops = Operations();
    Pusher Ahead(Mount);
    Served Shared{Mount, Ahead};
    fuse_session* Session = fuse_session_new(&Args, &Ops, sizeof Ops, &Shared);
    fuse_opt_free_args(&Args);
    if (Session == nullptr) {
        return kExitUsage; // libfuse has said which option it refused
    }
    int Exit = kExitMount;
    if (fuse_set_signal_handlers(Session) == 0) {
        if (fuse_session_mount(Session, Opts.MountFolder.c_str()) == 0) {
            fuse_daemonize(Opts.Foreground ? 1 : 0);
            // Threads do not outlive the fork of fuse_daemonize.
            Ahead.Start(Session);
            const int Ended = Loop(Session);
            Ahead.Stop();
            fuse_session_unmount(Session);
            // A signal (SIGTERM, SIGINT, SIGHUP) ends the loop with its number:
            // a success once the folder is unmounted here.
            Exit = Ended == 0 || (Ended > 0 && !IsMounted(Opts.MountFolder)) ? kExitSuccess
                                                                             : kExitMount;
        } else {
            Message("cannot mount on " + PrintableName(Opts.MountPoint));
        }
        fuse_remove_signal_handlers(Session);
    }
    fuse_session_destroy(Session);
    return Exit;
}

} // namespace

int main(int Argc, char** Argv) {
    std::setlocale(LC_CTYPE, "");
    Terminal = gcf::tool::TerminalTextOfLocale();
    Options Opts;
    bool Done = false;
    if (!ParseOptions(Argc, Argv, Opts, Done)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    if (Done) {
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? kExitSuccess : kExitMount;
    }
    struct stat Status {};
    if (stat(Opts.MountPoint.c_str(), &Status) != 0 || !S_ISDIR(Status.st_mode)) {
        Message(PrintableName(Opts.MountPoint) + " is not a folder");
        return kExitMount;
    }
    // Resolved now: the daemon runs in "/", where a relative path would name
    // another folder or none when it unmounts.
    const std::unique_ptr<char, decltype(&std::free)> Resolved(
        realpath(Opts.MountPoint.c_str(), nullptr), &std::free);
    if (Resolved == nullptr) {
        Message("cannot resolve " + PrintableName(Opts.MountPoint) + ": " + std::strerror(errno));
        return kExitMount;
    }
    Opts.MountFolder = Resolved.get();
    CacheMount Mount;
    std::string Error;
    try {
        if (!Mount.Open(Opts.Cache, Error)) {
            Message("cannot open " + PrintableName(Opts.Cache) + ": " + Error);
            return kExitCache;
        }
    } catch (const std::bad_alloc&) {
        Message("cannot open " + PrintableName(Opts.Cache) + ": out of memory");
        return kExitCache;
    }
    const gcf::mount::LeftOutCounts& Counts = Mount.Tree().LeftOut();
    if (Counts.Total() != 0) {
        Message("left out " + std::to_string(Counts.Total()) +
                (Counts.Total() == 1 ? " item: " : " items: ") + LeftOutReport(Counts));
    }
    // The session's tables are allocated before anything is mounted, so
    // running out of memory there leaves nothing behind but the message.
    try {
        return Serve(Mount, Opts);
    } catch (const std::bad_alloc&) {
        Message("cannot mount " + PrintableName(Opts.Cache) + ": out of memory");
        return kExitMount;
    }
}
