#include "backup/files.hpp"
#include "backup/backup_store.hpp"
#include "backup_fixtures.hpp"
#include "links.hpp"
#include "system_texts.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

using namespace kelmora;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps Windows from turning a newline byte into two, which would change the sizes and
// bytes compared later.
void write_file(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// A folder to remove, and beside it a folder with a file that a link inside may lead to.
struct LinkedFolders {
    fs::path folder, elsewhere;
};
// Makes both folders but no link: each test adds its own kind. They are siblings, so removing one
// cannot reach the other except through that link.
LinkedFolders linked_folders(const TempFolder& temp) {
    LinkedFolders made{temp.path / "old", temp.path / "elsewhere"};
    fs::create_directories(made.elsewhere);
    write_file(made.elsewhere / "keep.bin", "keep");
    fs::create_directories(made.folder);
    return made;
}

}  // namespace

TEST(ReadFileBytes, ReadsEveryByteAcrossReads) {
    TempFolder temp;
    // The sizes cover an empty file, a single byte, exactly 65536 bytes, and 131075 bytes, which
    // is two such blocks and three bytes more.
    for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{2 * 65536 + 3}}) {
        std::string bytes(size, '\0');
        // i * 7 alone repeats every 256 bytes, so all blocks of 65536 would look alike. The i /
        // 251 term shifts them: byte 0 is 0, but byte 65536 is 5 (261 modulo 256), so a repeated
        // or swapped block shows.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
        write_file(temp.path / "in.bin", bytes);
        auto read = read_file_bytes(temp.path / "in.bin");
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(std::string(read->begin(), read->end()), bytes) << size;
    }
}

TEST(ReadFileBytes, FailuresNameThePathAndTheSystemsReason) {
    TempFolder temp;
    fs::create_directories(temp.path / "folder");
#ifdef _WIN32
    // Windows refuses to open a folder as a file with an access error, while elsewhere the failure
    // is reported as the path being a folder; hence a reason for each platform.
    const std::string folder_reason = system_description(ERROR_ACCESS_DENIED);
#else
    const std::string folder_reason = "Is a directory";
#endif
    struct Case { fs::path path; std::string reason; };
    const Case cases[] = {{temp.path / "missing.bin", missing_file_text()}, {temp.path / "folder", folder_reason}};
    for (const auto& c : cases) {
        auto read = read_file_bytes(c.path);
        ASSERT_FALSE(read) << c.path;
        EXPECT_EQ(read.error(), path_text(c.path) + ": " + c.reason);
    }
}

#ifdef _WIN32
// A file another program holds open without sharing is not a disk fault, as the C runtime's
// "Permission denied" would make it read.
TEST(ReadFileBytes, AFileHeldOpenElsewhereIsDescribedByTheSystem) {
    TempFolder temp;
    fs::path path = temp.path / "held.bin";
    write_file(path, "dump");
    // A share mode of 0 makes every other open of the file fail with a sharing violation until
    // this handle is closed.
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto read = read_file_bytes(path);
    // Closed before the assertions, since a failed ASSERT returns at once and would leave the file
    // held.
    CloseHandle(held);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), path_text(path) + ": " + system_description(ERROR_SHARING_VIOLATION));
}
#endif

TEST(RemoveFolder, RemovesNestedContents) {
    TempFolder temp;
    fs::path folder = temp.path / "old";
    fs::create_directories(folder / "inner" / "deeper");
    write_file(folder / "a.bin", "a");
    write_file(folder / "inner" / "deeper" / "b.bin", "b");
    ASSERT_TRUE(remove_folder(folder));
    EXPECT_FALSE(fs::exists(folder));
    // The parent must survive: only the named folder and what is below it may go.
    EXPECT_TRUE(fs::exists(temp.path));
}

TEST(RemoveFolder, LinksInsideAreRemovedButNotFollowed) {
    TempFolder temp;
    auto [folder, elsewhere] = linked_folders(temp);
    std::error_code no_links;
    // The error_code form reports a missing right to make links without throwing, so the test can
    // skip.
    fs::create_directory_symlink(elsewhere, folder / "link", no_links);
    if (no_links) GTEST_SKIP() << "folder links cannot be made here";
    EXPECT_TRUE(is_link(folder / "link"));
    EXPECT_FALSE(is_link(elsewhere));
    ASSERT_TRUE(remove_folder(folder));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(elsewhere / "keep.bin"));
}

// The standard library on Windows reports such a link as not found and leaves it, which kept
// the folder and logged an unrelated failure on every start.
TEST(RemoveFolder, LinksWhoseTargetIsGoneAreRemoved) {
    TempFolder temp;
    fs::path folder = temp.path / "old";
    fs::create_directories(folder);
    if (auto no_links = make_link(folder / "file-link", temp.path / "gone.bin", false)) GTEST_SKIP() << *no_links;
    // The last argument asks for a folder link. Windows stores that kind in the link itself, and
    // with no target there is nothing else to tell it from. Once the file link could be made, this
    // one has to work too, so failure here is no reason to skip.
    auto no_folder_link = make_link(folder / "folder-link", temp.path / "gone", true);
    ASSERT_FALSE(no_folder_link) << *no_folder_link;
    ASSERT_TRUE(remove_folder(folder));
    EXPECT_FALSE(fs::exists(folder));
}

#ifdef _WIN32
namespace {

// A junction made as the system makes one: an empty folder given a mount-point reparse point.
DWORD make_junction(const fs::path& junction, const fs::path& target) {
    if (!CreateDirectoryW(junction.c_str(), nullptr)) return GetLastError();
    // Backup semantics are needed to open a folder at all, and the reparse flag opens the folder
    // itself instead of anything it leads to.
    HANDLE handle = CreateFileW(junction.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
    std::wstring print = fs::absolute(target).wstring();
    std::vector<WORD> names;
    names.insert(names.end(), substitute.begin(), substitute.end());
    names.push_back(0);
    names.insert(names.end(), print.begin(), print.end());
    names.push_back(0);
    // The structure wants its lengths and offsets in bytes, and each name unit is a two-byte WORD.
    auto bytes = [](size_t units) { return static_cast<WORD>(units * sizeof(WORD)); };
    // Tag, data length, reserved, then the two names' offsets and lengths, then the names.
    std::vector<WORD> buffer(2 + 1 + 1 + 4);
    DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, sizeof tag);
    // Counts what follows the first 8 bytes (tag, length, reserved): another 8 bytes for the four
    // name fields, then both names with their closing zeros.
    buffer[2] = static_cast<WORD>(8 + bytes(names.size()));
    buffer[4] = 0, buffer[5] = bytes(substitute.size());
    // The stored lengths leave out the closing zero, but the second offset must step over it: a
    // substitute name of 10 units has length 20 and puts the print name at 22.
    buffer[6] = bytes(substitute.size() + 1), buffer[7] = bytes(print.size());
    buffer.insert(buffer.end(), names.begin(), names.end());
    DWORD returned = 0;
    BOOL set = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(), bytes(buffer.size()), nullptr, 0,
                               &returned, nullptr);
    // Read before CloseHandle, which may replace the last error.
    DWORD error = set ? ERROR_SUCCESS : GetLastError();
    CloseHandle(handle);
    return error;
}

}  // namespace

TEST(RemoveFolder, AJunctionInsideIsRemovedButNotFollowed) {
    TempFolder temp;
    auto [folder, elsewhere] = linked_folders(temp);
    if (DWORD error = make_junction(folder / "junction", elsewhere); error != ERROR_SUCCESS)
        GTEST_SKIP() << "junctions cannot be made here (Windows error " << error << ")";
    // Without this check a junction that led nowhere would let keep.bin survive and the test would
    // prove nothing.
    ASSERT_TRUE(fs::exists(folder / "junction" / "keep.bin")) << "the junction does not lead anywhere";
    EXPECT_TRUE(is_link(folder / "junction"));
    ASSERT_TRUE(remove_folder(folder));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(elsewhere / "keep.bin"));
}
#endif

TEST(RemoveFolder, MissingFolderIsReported) {
    TempFolder temp;
    auto removed = remove_folder(temp.path / "missing");
    ASSERT_FALSE(removed);
    // Only the start is compared, as the reason after the path is the system's own wording.
    EXPECT_TRUE(removed.error().starts_with(path_text(temp.path / "missing") + ": ")) << removed.error();
}

namespace {

// The folder events of one action, each as "{event} {path below the test folder}".
std::vector<std::string> folder_events_of(const fs::path& root, const std::function<Status()>& action) {
    std::vector<std::string> events;
    watch_folder_events([&](FolderEvent event, const fs::path& path) {
        constexpr const char* kNames[] = {"renamed", "created", "flushed"};
        events.push_back(std::string(kNames[static_cast<size_t>(event)]) + " " +
                         path.lexically_relative(root).generic_string());
    });
    auto done = action();
    watch_folder_events({});
    EXPECT_TRUE(done) << done.error();
    return events;
}

}  // namespace

// A rename or a new folder is only in memory until its folder is flushed: a power cut right
// after a first read would lose the backup.
TEST(FolderFlush, FollowsEveryRenameAndEveryNewFolder) {
    using namespace backup_fixtures;
    TempFolder temp;
    const fs::path& root = temp.path;
    fs::create_directories(root / "existing");
    const std::string bytes = "saved";
    BackupFile backup = valid_backup(synthetic_image(), synthetic_image());
    struct Case {
        const char* what;
        std::function<Status()> action;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"a save into an existing folder",
         [&] { return save_through_temporary(root / "existing" / "a.json", text_bytes(bytes), {}); },
         {"renamed existing/a.json", "flushed existing"}},
        {"a save that replaces a file",
         [&] { return save_through_temporary(root / "existing" / "a.json", text_bytes(bytes), {}); },
         {"renamed existing/a.json", "flushed existing"}},
        {"new nested folders", [&] { return make_folder(root / "new" / "inner"); },
         {"created new", "flushed .", "created new/inner", "flushed new"}},
        {"a folder that is there already", [&] { return make_folder(root / "new" / "inner"); }, {}},
        {"the first backup, into a new backups folder",
         [&] {
             auto created = create_backup(root / "backups", backup.adapter, backup.first_image, backup.last_image,
                                          backup.history);
             return created ? Status{} : fail(created.error());
         },
         {"created backups", "flushed .", "renamed backups/88C9B34A710E.rtl8159.json", "flushed backups"}},
    };
    for (const auto& c : cases) {
        auto want = c.want;
#ifdef _WIN32
        // Windows writes renames through in the call and keeps its folder creations itself.
        std::erase_if(want, [](const std::string& event) { return !event.starts_with("renamed"); });
#endif
        EXPECT_EQ(folder_events_of(root, c.action), want) << c.what;
    }
}

TEST(MakeFolder, AFileInTheWayIsTheSystemsError) {
    TempFolder temp;
    write_file(temp.path / "taken", "file");
    for (const auto& path : {temp.path / "taken", temp.path / "taken" / "inner"}) {
        auto made = make_folder(path);
        ASSERT_FALSE(made) << path;
        EXPECT_TRUE(made.error().starts_with(path_text(path) + ": ")) << made.error();
    }
}
