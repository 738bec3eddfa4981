#pragma once
#include "backup/files.hpp"
#include "planning/append_planner.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// A write journal is saved beside the adapter's backup before the first program command of a
// write and removed once the write's result is in the backup. Nothing that ends the process
// (a kill, a crash, a power cut) can then lose a written step unrecorded: the next read of the
// adapter finds the journal and tells from the image how far the write came.

// Every journal's name: the factory MAC followed by this.
constexpr std::string_view kJournalSuffix = ".rtl8159.journal.json";

// folder / "{factory_mac}.rtl8159.journal.json"
std::filesystem::path journal_path(const std::filesystem::path& folder, std::string_view factory_mac);

// The adapter being written, as it was listed when it was read.
struct JournalAdapter {
    std::string factory_mac;     // 12 upper-case hex digits
    std::string interface_guid;
    std::string instance_id;     // names the USB port when the adapter reports no serial
    std::string usb_serial;      // the instance suffix: the USB serial or a made-up id
    bool operator==(const JournalAdapter&) const = default;
};

struct WriteJournal {
    JournalAdapter adapter;
    EfuseDump start_image;            // the image the write starts from
    std::vector<ChangePlan> steps;    // in execution order, each with its expected image
    std::string plan_sha256;          // the reviewed steps' plan hash, recorded with every step's event
    bool operator==(const WriteJournal&) const = default;
};

// The journal of a write about to start, its factory MAC taken from the start image; fails when
// the image has none.
Result<WriteJournal> make_journal(JournalAdapter adapter, const EfuseDump& start_image, std::vector<ChangePlan> steps,
                                  std::string plan_sha256);

// The file's text: the adapter, the start image, and for every step its kind, plan hash,
// requests, records, dwords in execution order and the expected image after it.
std::string encode_journal(const WriteJournal& journal);

// The journal rebuilt from its text: every step is planned again from the image before it and
// must be exactly the step the text records, with the recorded plan hash. A message says why not.
Result<WriteJournal> parse_journal(std::string_view text);

// Written through a temporary file beside it, flushed, renamed over and its folder flushed;
// read back before and after the rename.
Status save_journal(const std::filesystem::path& path, const WriteJournal& journal, StopAfter stop = {});

// The journal at the path; none when there is no file; a message naming the file when it
// cannot be read or does not parse. Such a file is kept for the user: the program never
// removes it.
Result<std::optional<WriteJournal>> load_journal(const std::filesystem::path& path);

// Removes the file; none there is no failure.
Status remove_journal(const std::filesystem::path& path);

// How far a journaled write came, told by the image read afterwards.
enum class JournalVerdict : uint8_t {
    NothingWritten,  // the image is the start image
    StepsComplete,   // the image is the expected image after step `step`
    CutInsideStep,   // the image is between the images before and after step `step`
    Unrecognised,    // the image fits no moment of the write
};

struct JournalFinding {
    JournalVerdict verdict = JournalVerdict::NothingWritten;
    size_t step = 0;  // counted from 1; the last complete step, or the step that was cut
    // For a cut step: its dwords in execution order, and those of them already as planned.
    std::vector<uint16_t> step_dwords;
    std::vector<uint16_t> programmed;
    bool operator==(const JournalFinding&) const = default;
};

JournalFinding reconcile_journal(const WriteJournal& journal, std::span<const uint8_t> image);

// The steps whose events the backup still lacks, given the image its history ends at: none when
// it already ends at the image after `complete` steps (or at the image just read); an error when
// it ends at no image of the write before that.
struct StepsToRecord {
    size_t first = 0;  // index of the first step to record
    size_t count = 0;
};
Result<StepsToRecord> steps_to_record(const WriteJournal& journal, size_t complete,
                                      std::span<const uint8_t> backup_latest, std::span<const uint8_t> image_read);

// The image before step `index` (counted from 0): the start image, or the expected image of
// the step before it.
const EfuseDump& image_before_step(const WriteJournal& journal, size_t index);

}  // namespace kelmora
