/*
 * Writes a small cache in versions 5 and 6, opens it from memory and reads back the paths in item
 * order and the bytes of one file.
 */
#include "cache/gcf_file.h"
#include "tests/writer/cache_writer.h"

#include <gtest/gtest.h>

using namespace gcf;
using namespace gcf::testing;

TEST(Smoke, WriterOutputOpensAndLists) {
    for (uint32_t Version : {5u, 6u}) {
        WriterOptions Options;
        Options.Version = Version;
        CacheWriter Writer(Options);
        const uint32_t F = Writer.AddFolder(kRootItem, "F");
        const uint32_t X = Writer.AddFile(F, "X", std::string("hello"));
        Writer.AddFile(F, "Y", std::string(20000, 'y'));
        CacheImage Image = Writer.Build();
        GcfFile File;
        ASSERT_TRUE(File.OpenImage(Image.Bytes.data(), Image.Bytes.size()))
            << File.LastErrorText();
        std::vector<ItemEntry> List;
        File.BuildItemList(List);
        // The root, F, X and Y. It is fatal because the indexing below needs all four.
        ASSERT_EQ(List.size(), 4u);
        EXPECT_EQ(List[1].Path, "F");
        EXPECT_EQ(List[2].Path, "F\\X");
        EXPECT_EQ(List[3].Path, "F\\Y");
        const uint8_t* Data = nullptr;
        uint32_t Length = 0;
        ASSERT_TRUE(File.LocateItemData(X, Data, Length));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(Data), Length), "hello");
        // Both ways of finding the item's record have to give the same answer.
        EXPECT_EQ(File.FindBlockEntry(X), File.ScanForBlockEntry(X));
    }
}
