// The exports as a host calls them, through the host driver, on the input
// written to a cache file: open, every header, skip, test and extract each
// item, close.
#include "cache/gcf_file.h"
#include "plugin/host_conventions.h"
#include "plugin/host_interface.h"
#include "wcx/host_driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Require(bool Condition) {
    if (!Condition) {
        std::abort();
    }
}

// One folder per fuzzing process, under TMPDIR, for the cache file and the
// extracted items.
class Workspace {
public:
    Workspace() {
        const char* Temporary = std::getenv("TMPDIR");
        std::string Template = std::string(Temporary ? Temporary : "/tmp") + "/gcf-fuzz-XXXXXX";
        Require(mkdtemp(Template.data()) != nullptr);
        Folder = Template;
        CachePath = Folder + "/input.gcf";
        DestPath = Folder + "/";
        DestName = "extracted";
    }
    ~Workspace() {
        std::remove(CachePath.c_str());
        std::remove((DestPath + DestName).c_str());
        rmdir(Folder.c_str());
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    std::string Folder;
    std::string CachePath;
    std::string DestPath;
    std::string DestName;
};

Workspace& Space() {
    static Workspace Instance;
    return Instance;
}

// PK_EXTRACT of the current item; the size it wrote, or -1 for none. A
// failure leaves nothing behind; only an item reported with size 0 may
// arrive empty.
long long Extract(gcf::wcx::ArchiveSession& Archive, size_t InputSize, int ReportedSize,
                  int& Result) {
    Workspace& W = Space();
    const std::string Written = W.DestPath + W.DestName;
    Result = Archive.Process(PK_EXTRACT, W.DestPath.c_str(), W.DestName.c_str());
    struct stat Status {};
    const bool Exists = stat(Written.c_str(), &Status) == 0;
    Require(Result == E_SUCCESS || Result == E_BAD_DATA);
    Require(Exists == (Result == E_SUCCESS));
    if (!Exists) {
        return -1;
    }
    // The data is a run inside the cache, so never longer than the input.
    Require((Status.st_size > 0 || ReportedSize == 0) &&
            static_cast<size_t>(Status.st_size) <= InputSize);
    std::remove(Written.c_str());
    return static_cast<long long>(Status.st_size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    Workspace& W = Space();
    std::FILE* Cache = std::fopen(W.CachePath.c_str(), "wb");
    Require(Cache != nullptr);
    Require(Size == 0 || std::fwrite(Data, Size, 1, Cache) == 1);
    Require(std::fclose(Cache) == 0);

    static const WcxExports Exports = LinkedExports();
    gcf::wcx::ArchiveSession Archive(Exports, W.CachePath, Size % 2 ? PK_OM_EXTRACT : PK_OM_LIST);
    if (!Archive.IsOpen()) {
        Require(Archive.OpenResult() == E_EOPEN);
        return 0;
    }
    Require(Archive.OpenResult() == E_SUCCESS);

    gcf::GcfFile Reader;
    const bool Checked = Reader.OpenImage(Data, Size) && Reader.Checksums().Usable();
    int Result = 0;
    Require(Extract(Archive, Size, 0, Result) == -1); // no current item yet
    tHeaderData Blank;
    std::memset(&Blank, 0xA5, sizeof Blank);
    Blank.FileAttr = 0;
    const int End = gcf::wcx::ReadEachItem(
        Archive, Blank, [&](gcf::wcx::ArchiveSession& Session, const tHeaderData& Header) {
            const size_t PathLength = strnlen(Header.FileName, sizeof Header.FileName);
            Require(PathLength > 0 && PathLength < sizeof Header.FileName);
            Require(Header.PackSize == Header.UnpSize && Header.FileAttr != 0);
            Require(Session.Process(PK_SKIP, nullptr, nullptr) == E_SUCCESS);
            const int Tested = Session.Process(PK_TEST, W.DestPath.c_str(), W.DestName.c_str());
            const long long First = Extract(Session, Size, Header.UnpSize, Result);
            // The test answers as the extraction does; folders, which a host
            // makes itself, pass.
            Require(Header.FileAttr == gcf::kDirectoryAttributes ? Tested == E_SUCCESS
                                                                 : Tested == Result);
            // A file of size 0 extracts, empty or with its located data,
            // unless that data fails the checksums of a cache that has them.
            Require(Header.UnpSize != 0 || Header.FileAttr == gcf::kDirectoryAttributes ||
                    Result == E_SUCCESS || (Checked && Result == E_BAD_DATA));
            // Extracting the same item again writes the same thing.
            Require(Extract(Session, Size, Header.UnpSize, Result) == First);
            return true;
        });
    Require(End == E_END_ARCHIVE);
    tHeaderData After = Blank;
    Require(Archive.ReadHeader(After) == E_END_ARCHIVE);
    Require(Archive.Close() == E_SUCCESS);
    return 0;
}
