#include "backup/files.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace kelmora;
namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(RemoveFolder, RemovesNestedContents) {
    TempFolder temp;
    fs::path folder = temp.path / "old";
    fs::create_directories(folder / "inner" / "deeper");
    write_file(folder / "a.bin", "a");
    write_file(folder / "inner" / "deeper" / "b.bin", "b");
    ASSERT_TRUE(remove_folder(folder));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(temp.path));
}

TEST(RemoveFolder, LinksInsideAreRemovedButNotFollowed) {
    TempFolder temp;
    fs::path elsewhere = temp.path / "elsewhere";
    fs::create_directories(elsewhere);
    write_file(elsewhere / "keep.bin", "keep");
    fs::path folder = temp.path / "old";
    fs::create_directories(folder);
    std::error_code no_links;
    fs::create_directory_symlink(elsewhere, folder / "link", no_links);
    if (no_links) GTEST_SKIP() << "folder links cannot be made here";
    EXPECT_TRUE(is_link(folder / "link"));
    EXPECT_FALSE(is_link(elsewhere));
    ASSERT_TRUE(remove_folder(folder));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(elsewhere / "keep.bin"));
}

TEST(RemoveFolder, MissingFolderIsReported) {
    TempFolder temp;
    auto removed = remove_folder(temp.path / "missing");
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().starts_with(path_text(temp.path / "missing") + ": ")) << removed.error();
}
