// Folder sizes of the local dataset listing, at the unit steps and through links.

#include "commands/datasets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/text.hpp"
#include "support/tmp.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::commands;

// Pins two rules of the folder size column: how a byte count becomes text, and which files enter
// the sum. The first test feeds plain numbers to _local_size_text; the second builds a real tree
// and reads the formatted total from _dir_size. The unit is picked before rounding, so 1048575
// stays "1024.0 KB".
TEST(LocalSizeText, ChoosesTheUnitOnTheUnroundedValueAndStopsAtTerabytes) {
    const double kib = 1024;
    const struct {
        double bytes;
        const char* text;
    } cases[] = {
        {0, "0.0 B"},
        {1023, "1023.0 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {kib * kib * kib * kib, "1.0 TB"},
        {kib * kib * kib * kib * kib, "1024.0 TB"},
        {kib * kib * kib * kib * kib * 3, "3072.0 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(_local_size_text(c.bytes), c.text) << c.bytes;
}

TEST(DirSize, CountsFilesAtAnyDepthAndLinkedFilesButNotLinkedFolders) {
    support::TempDir tmp;
    const fs::path root = tmp / "ds";
    fs::create_directories(root / "empty");
    EXPECT_EQ(_dir_size(root), "0.0 B");
    // These 1000 bytes, two folders down in a dot file, and the 24 below make exactly 1024.
    support::write_text(root / "a" / "b" / ".hidden", std::string(1000, 'x'));
    support::write_text(root / "top.bin", std::string(24, 'x'));
    EXPECT_EQ(_dir_size(root), "1.0 KB");
    support::write_text(tmp / "outside" / "big.bin", std::string(4096, 'y'));
    fs::create_symlink(tmp / "outside" / "big.bin", root / "linked.bin");
    fs::create_symlink(tmp / "outside", root / "linked-folder");
    fs::create_symlink(tmp / "nothing", root / "broken");
    // The linked file adds 4096 to 1024, giving 5120. Following linked-folder would count big.bin
    // again and give 9.0 KB.
    EXPECT_EQ(_dir_size(root), "5.0 KB");
}

}  // namespace
