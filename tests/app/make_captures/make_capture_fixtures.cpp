// Makes the committed capture fixtures again: make_capture_fixtures tests/app/captures
// Run it only when the request sequence was changed on purpose; the replay tests then match again.
#include "capture_fixture.hpp"

#include "backup/files.hpp"

#include <iostream>

int main(int argc, char** argv) {
    using namespace kelmora;
    if (argc != 2) {
        std::cerr << "usage: make_capture_fixtures FOLDER\n";
        return 1;
    }
    std::filesystem::path folder = argv[1];
    std::filesystem::path scratch = std::filesystem::temp_directory_path() / "kelmora-make-captures";
    std::filesystem::remove_all(scratch);
    for (const auto& [name, capture] : capture_fixture::simulated_captures(scratch)) {
        auto path = folder / (name + ".kcap");
        auto saved = save_through_temporary(path, encode_capture(capture), {});
        if (!saved) {
            std::cerr << saved.error() << "\n";
            return 1;
        }
        std::cout << path.string() << ": " << capture.exchanges.size() << " requests\n";
    }
    std::filesystem::remove_all(scratch);
    return 0;
}
