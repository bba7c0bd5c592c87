// gcfmount: shows a GCF cache as a read-only folder through FUSE, with the
// items, paths and sizes the Unix-host plugin reports. This file is the FUSE
// glue: the command line, the request handlers and the session's life; the
// tree, the reads and the read-ahead live beside it.
#include "tools/cache_mount.h"
#include "tools/mount_session.h"
#include "tools/read_ahead.h"
#include "tools/text_output.h"
#include "tools/unreadable_log.h"

#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <fuse_opt.h>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <vector>

#ifndef GCFMOUNT_VERSION
#define GCFMOUNT_VERSION "unknown"
#endif

using gcf::mount::CacheMount;
using gcf::mount::MountNode;
using gcf::mount::ReadAhead;
using gcf::mount::UnreadableLog;

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitMount = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCache = 4;

// Nothing in a mounted cache ever changes, so the kernel may keep what it
// was told for as long as it likes.
constexpr double kForever = 86400.0 * 365;

// The unit of statfs's block counts.
constexpr unsigned kBlockSize = 4096;

const char* const kUsage = "Usage: gcfmount [OPTIONS] CACHE.gcf MOUNTPOINT\n"
                           "       gcfmount -h | -V\n";

const char* const kHelp =
    "Mounts a GCF cache as a read-only folder; unmount with fusermount3 -u MOUNTPOINT.\n"
    "From /etc/fstab: CACHE.gcf MOUNTPOINT fuse.gcfmount ro,nofail 0 0\n"
    "\n"
    "Folders show as rwxr-xr-x and files as r--r--r--, owned by the mounting user, with\n"
    "the cache file's modification time. Items the plugin leaves out are left out, and\n"
    "so are items whose name no folder can hold (empty, '.', '..', holding '/', longer\n"
    "than 255 bytes), items below a file and all but one item of a path that several\n"
    "items share (a folder before a file, then the first); their number is reported.\n"
    "Every change is refused (read-only file system); a file whose data cannot be\n"
    "found in the cache reads as an I/O error.\n"
    "\n"
    "Exit codes:\n"
    "  0  success: mounted, or unmounted again with -f\n"
    "  1  the mount point cannot be used, the mount fails, or the text asked\n"
    "     for cannot be written\n"
    "  2  bad command line or mount options\n"
    "  4  the cache cannot be opened\n"
    "\n"
    "Options, read by libfuse (-o OPTIONS takes FUSE's mount options, separated by\n"
    "commas, such as allow_other):\n";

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
    std::string Cache;
    std::string MountPoint;  // as given, for messages
    std::string MountFolder; // resolved: the daemon runs in "/"
    size_t Positional = 0;
    // What libfuse's own parser took: -f, -s, -d, -h, -V and its -o options.
    fuse_cmdline_opts Fuse{};
};

// The arguments as libfuse keeps them, freed on every way out.
struct Arguments {
    fuse_args Args;
    Arguments(int Argc, char** Argv) : Args(FUSE_ARGS_INIT(Argc, Argv)) {}
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    ~Arguments() { fuse_opt_free_args(&Args); }
};

// An option kept for libfuse's command-line parser, as FUSE_OPT_KEY(Template,
// FUSE_OPT_KEY_KEEP) makes it, whose -1U offset marks a key and would be a
// warning here.
constexpr fuse_opt KeptForLibfuse(const char* Template) noexcept {
    constexpr unsigned long kKey = 0xFFFFFFFFu;
    return fuse_opt{Template, kKey, FUSE_OPT_KEY_KEEP};
}

// Options that libfuse's command-line parser takes after the first pass.
constexpr fuse_opt kLibfuseOptions[] = {
    KeptForLibfuse("-h"),        KeptForLibfuse("--help"), KeptForLibfuse("-V"),
    KeptForLibfuse("--version"), KeptForLibfuse("-d"),     KeptForLibfuse("-f"),
    KeptForLibfuse("-s"),        fuse_opt{nullptr, 0, 0},
};

// The first pass: the cache and the mount point are taken here, where
// libfuse's parser would take the first as its mount point and refuse the
// second; every -o option is kept for libfuse, which judges it.
int TakeArgument(void* Data, const char* Arg, int Key, fuse_args* /*Kept*/) {
    Options& Opts = *static_cast<Options*>(Data);
    if (Key == FUSE_OPT_KEY_NONOPT) {
        ++Opts.Positional;
        (Opts.Positional == 1 ? Opts.Cache : Opts.MountPoint) = Arg;
        return Opts.Positional <= 2 ? 0 : -1;
    }
    if (std::string_view(Arg).substr(0, 1) == "-") {
        Message("unknown option " + PrintableName(Arg));
        return -1;
    }
    return 1;
}

void ShowHelp() {
    std::printf("%s\n%s", kUsage, kHelp);
    fuse_cmdline_help();
    fuse_lowlevel_help();
}

void ShowVersion() {
    std::printf("gcfmount %s\nFUSE library version %s\n", GCFMOUNT_VERSION, fuse_pkgversion());
    std::fflush(stdout);
    fuse_lowlevel_version();
}

// False on a bad command line, said on standard error. Done when the text
// asked for (-h, -V) is all there is to do.
bool ParseOptions(fuse_args& Args, Options& Opts, bool& Done) {
    if (fuse_opt_parse(&Args, &Opts, kLibfuseOptions, TakeArgument) != 0) {
        if (Opts.Positional > 2) {
            Message("one cache and one mount point only");
        }
        return false;
    }
    if (fuse_parse_cmdline(&Args, &Opts.Fuse) != 0) {
        return false;
    }
    std::free(Opts.Fuse.mountpoint); // never set: both arguments were taken above
    Opts.Fuse.mountpoint = nullptr;
    if (Opts.Fuse.show_help != 0 || Opts.Fuse.show_version != 0) {
        Opts.Fuse.show_help != 0 ? ShowHelp() : ShowVersion();
        Done = true;
        return true;
    }
    if (Opts.Positional != 2) {
        Message(Opts.Positional == 0 ? "no cache given" : "no mount point given");
        return false;
    }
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

// What the callbacks share: the mount, the read-ahead, and what the kernel
// said it can do. Set in Start, before the kernel sends anything else.
struct Served {
    const CacheMount& Mount;
    ReadAhead& Ahead;
    // In the foreground (and with -d), where stderr is seen; null otherwise.
    UnreadableLog* Unreadable = nullptr;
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

// The entry at Position of a folder's listing: "." and "..", then its
// children in order.
uint32_t EntryAt(const CacheMount& Mount, uint32_t Node, uint64_t Position,
                 std::string_view& Text) {
    const MountNode& Folder = Mount.Tree().Node(Node);
    if (Position == 0) {
        Text = ".";
        return Node;
    }
    if (Position == 1) {
        Text = "..";
        return Node == gcf::mount::kRootNode ? Node : Folder.Parent;
    }
    const uint32_t Shown = Mount.Tree().ChildAt(Folder, static_cast<uint32_t>(Position - 2));
    Text = Mount.Tree().Name(Shown);
    return Shown;
}

// Fills Buffer with the entries from Offset on, as many as fit; the bytes
// used. With WithAttributes each entry comes with what lookup would give, so
// that walking a folder asks for no lookup of its children.
size_t FillListing(fuse_req_t Request, const CacheMount& Mount, uint32_t Node, off_t Offset,
                   std::vector<char>& Buffer, size_t Size, bool WithAttributes) {
    // The tree keeps names without a NUL, and none longer than a folder
    // holds; each is copied here with one.
    thread_local std::array<char, gcf::mount::kMaxNameBytes + 1> Name{};
    size_t Used = 0;
    const uint64_t End = uint64_t{Mount.Tree().Node(Node).ChildCount} + 2;
    for (auto Position = static_cast<uint64_t>(Offset < 0 ? 0 : Offset); Position < End;
         ++Position) {
        std::string_view Text;
        const uint32_t Shown = EntryAt(Mount, Node, Position, Text);
        Text = Text.substr(0, gcf::mount::kMaxNameBytes);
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
    return Used;
}

void ListFolder(fuse_req_t Request, fuse_ino_t Number, size_t Size, off_t Offset,
                bool WithAttributes) {
    Answer(Request, [&](const CacheMount& Mount) {
        uint32_t Node = 0;
        if (!FindNode(Request, Mount, Number, Node)) {
            return;
        }
        thread_local std::vector<char> Buffer;
        if (Buffer.size() < Size) {
            Buffer.resize(Size);
        }
        const size_t Used = FillListing(Request, Mount, Node, Offset, Buffer, Size, WithAttributes);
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

// Once per file: what broke is found by locating the item again.
void LogUnreadable(Served& Shared, uint32_t Node) {
    if (Shared.Unreadable != nullptr) {
        const std::string Line = Shared.Unreadable->FirstFailure(Node);
        if (!Line.empty()) {
            Message("cannot read " + PrintableName(Line));
        }
    }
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
            // Before the reply, which frees the request.
            LogUnreadable(ServedBy(Request), Node);
            fuse_reply_err(Request, Failure);
            return;
        }
        // A file's first read: its later siblings are likely next. Queued
        // before the reply so that the read-ahead wakes while it travels.
        if (Offset == 0) {
            ServedBy(Request).Ahead.FileRead(Node);
        }
        fuse_reply_buf(Request, reinterpret_cast<const char*>(Buffer.data()), Length);
    });
}

void FileSystemStatus(fuse_req_t Request, fuse_ino_t /*Number*/) {
    Answer(Request, [&](const CacheMount& Mount) {
        // The cache's size and its items, none of either free.
        struct statvfs Status {};
        Status.f_bsize = kBlockSize;
        Status.f_frsize = kBlockSize;
        Status.f_blocks = (Mount.CacheSize() + kBlockSize - 1) / kBlockSize;
        Status.f_files = Mount.Tree().NodeCount();
        Status.f_namemax = gcf::mount::kMaxNameBytes;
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
    Add(Counts.UnusableName, "whose name is '.' or '..'");
    Add(Counts.LongName, "whose name is longer than 255 bytes");
    Add(Counts.DuplicatePath, "whose path another item shows");
    Add(Counts.BelowFile, "below a file");
    Add(Counts.NoFolderAbove, "below an item left out");
    return Text;
}

// The read-ahead's store: a file's bytes into the kernel's page cache.
bool StoreInKernel(fuse_session* Session, uint32_t File, uint8_t* Bytes, size_t Length) {
    // One buffer in memory, as FUSE_BUFVEC_INIT makes, without its C
    // compound literal.
    fuse_bufvec Data{};
    Data.count = 1;
    Data.buf[0].size = Length;
    Data.buf[0].mem = Bytes;
    Data.buf[0].fd = -1;
    const int Result = fuse_lowlevel_notify_store(Session, CacheMount::NodeNumber(File), 0, &Data,
                                                  static_cast<fuse_buf_copy_flags>(0));
    // ENOENT: the kernel holds no inode for the file, so nothing to fill.
    return Result != -ENODEV && Result != -EBADF;
}

int Serve(const CacheMount& Mount, const Options& Opts, fuse_args& Args) {
    // Last, so that no option given can make the mount writable.
    const std::string Forced =
        "ro,default_permissions,subtype=gcf,fsname=" + EscapedOption(Opts.Cache);
    if (fuse_opt_add_arg(&Args, "-o") != 0 || fuse_opt_add_arg(&Args, Forced.c_str()) != 0) {
        throw std::bad_alloc();
    }
    fuse_session* Session = nullptr;
    ReadAhead Ahead(Mount, [&Session](uint32_t File, uint8_t* Bytes, size_t Length) {
        return StoreInKernel(Session, File, Bytes, Length);
    });
    UnreadableLog Unreadable(Mount);
    Served Shared{Mount, Ahead, Opts.Fuse.foreground != 0 ? &Unreadable : nullptr};
    const fuse_lowlevel_ops Ops = Operations();
    Session = fuse_session_new(&Args, &Ops, sizeof Ops, &Shared);
    if (Session == nullptr) {
        return kExitUsage; // libfuse has said which option it refused
    }
    int Exit = kExitMount;
    if (fuse_set_signal_handlers(Session) == 0) {
        if (fuse_session_mount(Session, Opts.MountFolder.c_str()) == 0) {
            Exit = gcf::mount::ServeMounted(Session, Ahead, Opts.Fuse, Opts.MountFolder)
                       ? kExitSuccess
                       : kExitMount;
        } else {
            Message("cannot mount on " + PrintableName(Opts.MountPoint));
        }
        fuse_remove_signal_handlers(Session);
    }
    fuse_session_destroy(Session);
    return Exit;
}

// The mount point as the daemon will use it, resolved; false, said, when it
// cannot be one.
bool ResolveMountPoint(Options& Opts) {
    struct stat Status {};
    if (stat(Opts.MountPoint.c_str(), &Status) != 0 && errno == ENOTCONN) {
        Message(PrintableName(Opts.MountPoint) +
                " is a mount whose gcfmount has gone (killed, or out of memory); "
                "fusermount3 -u " +
                PrintableName(Opts.MountPoint) + " clears it");
        return false;
    }
    if (!S_ISDIR(Status.st_mode)) {
        Message(PrintableName(Opts.MountPoint) + " is not a folder");
        return false;
    }
    // Resolved now: the daemon runs in "/", where a relative path would name
    // another folder or none when it unmounts.
    const std::unique_ptr<char, decltype(&std::free)> Resolved(
        realpath(Opts.MountPoint.c_str(), nullptr), &std::free);
    if (Resolved == nullptr) {
        Message("cannot resolve " + PrintableName(Opts.MountPoint) + ": " + std::strerror(errno));
        return false;
    }
    Opts.MountFolder = Resolved.get();
    return true;
}

// False, said, when the cache cannot be opened.
bool OpenCache(CacheMount& Mount, const Options& Opts) {
    std::string Error;
    try {
        if (!Mount.Open(Opts.Cache, Error)) {
            Message("cannot open " + PrintableName(Opts.Cache) + ": " + Error);
            return false;
        }
    } catch (const std::bad_alloc&) {
        Message("cannot open " + PrintableName(Opts.Cache) + ": out of memory");
        return false;
    }
    const gcf::mount::LeftOutCounts& Counts = Mount.Tree().LeftOut();
    if (Counts.Total() != 0) {
        Message("left out " + std::to_string(Counts.Total()) +
                (Counts.Total() == 1 ? " item: " : " items: ") + LeftOutReport(Counts));
    }
    return true;
}

} // namespace

int main(int Argc, char** Argv) {
    std::setlocale(LC_CTYPE, "");
    Terminal = gcf::tool::TerminalTextOfLocale();
    Arguments Held(Argc, Argv);
    Options Opts;
    bool Done = false;
    if (!ParseOptions(Held.Args, Opts, Done)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    if (Done) {
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? kExitSuccess : kExitMount;
    }
    if (!ResolveMountPoint(Opts)) {
        return kExitMount;
    }
    CacheMount Mount;
    if (!OpenCache(Mount, Opts)) {
        return kExitCache;
    }
    // The session's tables are allocated before anything is mounted, so
    // running out of memory there leaves nothing behind but the message.
    try {
        return Serve(Mount, Opts, Held.Args);
    } catch (const std::bad_alloc&) {
        Message("cannot mount " + PrintableName(Opts.Cache) + ": out of memory");
        return kExitMount;
    }
}
