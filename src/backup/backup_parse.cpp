// parse_backup: the strict reader of backup file text. The JSON library checks the syntax;
// this file adds what it lacks (a nesting limit, refused duplicate members, the place of
// every problem) and reads the records out of the parsed text.
#include "backup/backup_file.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>

namespace kelmora {

namespace {

constexpr size_t kMaxNesting = 128;

enum class JsonType { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

// A value as the reader met it, with where it met it, so a problem in the records can
// point into the text.
struct JsonNode {
    JsonType type = JsonType::Null;
    std::string text;                // a string's value; other scalars as written
    uint64_t number = 0;             // Unsigned only
    std::vector<std::string> keys;   // Object: member names in text order
    std::vector<JsonNode> children;  // Object members (same order as keys) or Array elements
    size_t at = 0;                   // byte index of a scalar's end or a container's opening
    size_t end = 0;                  // containers: byte index of the closing bracket
    bool closed = false;             // containers: the closing bracket was read
};

struct Problem {
    size_t at = 0;
    std::string description;
};

// Reading stops at the first problem in the text, so of all problems found the one
// earliest in the text is the one reported.
struct Problems {
    std::optional<Problem> first;

    void add(size_t at, std::string description) {
        if (!first || at < first->at) first = Problem{at, std::move(description)};
    }
};

// Hands the text to the JSON reader and counts the bytes it has taken, which tells each
// reader event how far into the text it happened.
struct CountingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at = nullptr;
    size_t* taken = nullptr;

    const char& operator*() const { return *at; }
    CountingIterator& operator++() {
        ++at;
        ++*taken;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at == other.at; }
};

// The library's description without its "[json.exception...] parse error at ...: " prefix;
// the place is added in the file's own form.
std::string reader_description(const nlohmann::json::exception& error) {
    std::string_view text = error.what();
    if (auto tag_end = text.find("] "); tag_end != std::string_view::npos) text.remove_prefix(tag_end + 2);
    if (text.starts_with("parse error")) {
        if (auto colon = text.find(": "); colon != std::string_view::npos) text.remove_prefix(colon + 2);
    }
    return std::string(text);
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A closing bracket at `at` whose previous non-space character is a comma.
bool is_trailing_comma(std::string_view text, size_t at) {
    if (at >= text.size() || (text[at] != '}' && text[at] != ']')) return false;
    while (at > 0 && is_json_space(text[at - 1])) --at;
    return at > 0 && text[at - 1] == ',';
}

// The reader's own words, made plainer where they name only part of what was possible: after a
// member or element either a comma or the closing bracket may come.
std::string syntax_description(std::string_view text, size_t at, const nlohmann::json::exception& error) {
    if (is_trailing_comma(text, at)) return "trailing comma";
    std::string description = reader_description(error);
    for (std::string_view closing : {"expected '}'", "expected ']'"})
        if (description.ends_with(closing))
            description.replace(description.size() - closing.size(), closing.size(),
                                fmt::format("expected ',' or {}", closing.substr(std::string_view("expected ").size())));
    return description;
}

// Reader events in, a tree of JsonNodes out (the library's SAX interface).
struct TreeBuilder {
    TreeBuilder(std::string_view text, const size_t& taken_bytes, Problems& found_problems)
        : whole_text(text), taken(taken_bytes), problems(found_problems) {}

    std::string_view whole_text;
    const size_t& taken;
    Problems& problems;
    JsonNode root;
    bool has_root = false;
    std::vector<JsonNode*> open;                    // containers not closed yet, innermost last
    std::vector<std::set<std::string>> open_names;  // member names seen in each of them

    size_t last_byte() const { return taken == 0 ? 0 : taken - 1; }

    JsonNode& add(JsonNode node) {
        node.at = last_byte();
        if (open.empty()) {
            has_root = true;
            root = std::move(node);
            return root;
        }
        // The parent cannot grow while this child is open, so the reference stays valid.
        open.back()->children.push_back(std::move(node));
        return open.back()->children.back();
    }
    bool scalar(JsonType type, std::string text, uint64_t number = 0) {
        JsonNode node;
        node.type = type;
        node.text = std::move(text);
        node.number = number;
        add(std::move(node));
        return true;
    }
    bool open_container(JsonType type) {
        if (open.size() == kMaxNesting) {
            problems.add(last_byte(), "recursion limit exceeded");
            return false;
        }
        JsonNode node;
        node.type = type;
        open.push_back(&add(std::move(node)));
        open_names.emplace_back();
        return true;
    }
    bool close_container() {
        open.back()->end = last_byte();
        open.back()->closed = true;
        open.pop_back();
        open_names.pop_back();
        return true;
    }

    bool null() { return scalar(JsonType::Null, "null"); }
    bool boolean(bool value) { return scalar(JsonType::Boolean, value ? "true" : "false"); }
    bool number_integer(nlohmann::json::number_integer_t value) { return scalar(JsonType::Integer, std::to_string(value)); }
    bool number_unsigned(nlohmann::json::number_unsigned_t value) {
        return scalar(JsonType::Unsigned, std::to_string(value), value);
    }
    bool number_float(nlohmann::json::number_float_t, const std::string& written) { return scalar(JsonType::Float, written); }
    bool string(std::string& value) { return scalar(JsonType::String, value); }
    // Required by the interface; JSON text never produces binary values.
    bool binary(nlohmann::json::binary_t&) {
        problems.add(last_byte(), "binary value");
        return false;
    }
    bool start_object(size_t) { return open_container(JsonType::Object); }
    bool end_object() { return close_container(); }
    bool start_array(size_t) { return open_container(JsonType::Array); }
    bool end_array() { return close_container(); }
    bool key(std::string& name) {
        if (!open_names.back().insert(name).second) {
            problems.add(last_byte(), fmt::format("duplicate field `{}`", name));
            return false;
        }
        open.back()->keys.push_back(name);
        return true;
    }
    bool parse_error(size_t position, const std::string&, const nlohmann::json::exception& error) {
        size_t at = position == 0 ? 0 : position - 1;
        problems.add(at, syntax_description(whole_text, at, error));
        return false;
    }
};

std::string found(const JsonNode& node) {
    switch (node.type) {
        case JsonType::Null: return "null";
        case JsonType::Boolean: return fmt::format("boolean `{}`", node.text);
        case JsonType::Integer:
        case JsonType::Unsigned: return fmt::format("integer `{}`", node.text);
        case JsonType::Float: return fmt::format("floating point `{}`", node.text);
        case JsonType::String:
            return "string " + nlohmann::json(node.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        case JsonType::Array: return "a sequence";
        case JsonType::Object: return "a map";
    }
    return {};
}

// Reads the records out of a tree. A value of the wrong shape is reported to `problems`
// and read as empty, so that the problem earliest in the text can be chosen at the end.
// Members of an object that was never closed are not missing: the text simply ended.
struct RecordReader {
    Problems& problems;

    void wrong_type(const JsonNode& node, std::string_view expected) {
        problems.add(node.at, fmt::format("invalid type: {}, expected {}", found(node), expected));
    }
    void wrong_value(const JsonNode& node, std::string_view expected) {
        problems.add(node.at, fmt::format("invalid value: {}, expected {}", found(node), expected));
    }

    static const JsonNode* member(const JsonNode& object, std::string_view key) {
        for (size_t i = 0; i < object.children.size(); ++i)
            if (object.keys[i] == key) return &object.children[i];
        return nullptr;
    }
    const JsonNode* required(const JsonNode& object, std::string_view key) {
        const JsonNode* node = member(object, key);
        if (!node && object.closed) problems.add(object.end, fmt::format("missing field `{}`", key));
        return node;
    }
    bool is_object(const JsonNode& node, std::string_view record) {
        if (node.type == JsonType::Object) return true;
        wrong_type(node, fmt::format("struct {}", record));
        return false;
    }

    std::string text_of(const JsonNode& node) {
        if (node.type == JsonType::String) return node.text;
        wrong_type(node, "a string");
        return {};
    }
    std::string text(const JsonNode& object, std::string_view key) {
        const JsonNode* node = required(object, key);
        return node ? text_of(*node) : std::string();
    }
    // Absent and null both mean "none".
    std::optional<std::string> optional_text(const JsonNode& object, std::string_view key) {
        const JsonNode* node = member(object, key);
        if (!node || node->type == JsonType::Null) return std::nullopt;
        return text_of(*node);
    }
    uint64_t unsigned_number(const JsonNode& node, uint64_t maximum, std::string_view expected) {
        if (node.type == JsonType::Unsigned && node.number <= maximum) return node.number;
        if (node.type == JsonType::Unsigned || node.type == JsonType::Integer)
            wrong_value(node, expected);
        else
            wrong_type(node, expected);
        return 0;
    }
    const JsonNode* array(const JsonNode& object, std::string_view key) {
        const JsonNode* node = required(object, key);
        if (!node) return nullptr;
        if (node->type == JsonType::Array) return node;
        wrong_type(*node, "a sequence");
        return nullptr;
    }
    std::vector<uint64_t> offsets(const JsonNode& object) {
        std::vector<uint64_t> values;
        if (const JsonNode* node = array(object, "offsets"))
            for (const auto& element : node->children)
                values.push_back(unsigned_number(element, std::numeric_limits<uint64_t>::max(), "u64"));
        return values;
    }
    std::vector<std::string> texts(const JsonNode& object, std::string_view key) {
        std::vector<std::string> values;
        if (const JsonNode* node = array(object, key))
            for (const auto& element : node->children) values.push_back(text_of(element));
        return values;
    }

    AdapterInfo adapter(const JsonNode& node) {
        if (!is_object(node, "AdapterInfo")) return {};
        return AdapterInfo{text(node, "factory_mac"), text(node, "usb_vid"), text(node, "usb_pid"),
                           text(node, "bcd_device"), text(node, "chip_tcr")};
    }
    StoredImage image(const JsonNode& node) {
        if (!is_object(node, "StoredImage")) return {};
        return StoredImage{text(node, "base64"), text(node, "sha256"), text(node, "utc"), optional_text(node, "note")};
    }
    Event event(const JsonNode& node) {
        if (!is_object(node, "Event")) return {};
        return Event{text(node, "utc"),
                     text(node, "kind"),
                     offsets(node),
                     texts(node, "bytes"),
                     text(node, "mac_after"),
                     text(node, "serial_after"),
                     text(node, "serial_setting_after"),
                     text(node, "image_sha256_after"),
                     optional_text(node, "plan_sha256")};
    }
    // A damaged file's records: only the adapter and both images must have their shape, since
    // they name the adapter and hold every value it stored; the history is read as it stands,
    // and the format number (a newer program may write another) is not read at all.
    BackupFile damaged_file(const JsonNode& root) {
        BackupFile file;
        if (!is_object(root, "BackupFile")) return file;
        if (const JsonNode* node = required(root, "adapter")) file.adapter = adapter(*node);
        if (const JsonNode* node = required(root, "first_image")) file.first_image = image(*node);
        if (const JsonNode* node = required(root, "last_image")) file.last_image = image(*node);
        Problems history_problems;
        RecordReader history{history_problems};
        if (const JsonNode* node = history.array(root, "history"))
            for (const auto& element : node->children) file.history.push_back(history.event(element));
        return file;
    }
    BackupFile backup_file(const JsonNode& root) {
        BackupFile file;
        if (!is_object(root, "BackupFile")) return file;
        if (const JsonNode* node = required(root, "format"))
            file.format = static_cast<uint32_t>(unsigned_number(*node, std::numeric_limits<uint32_t>::max(), "u32"));
        if (const JsonNode* node = required(root, "adapter")) file.adapter = adapter(*node);
        if (const JsonNode* node = required(root, "first_image")) file.first_image = image(*node);
        if (const JsonNode* node = required(root, "last_image")) file.last_image = image(*node);
        if (const JsonNode* node = array(root, "history"))
            for (const auto& element : node->children) file.history.push_back(event(element));
        return file;
    }
};

std::string with_place(std::string_view text, const Problem& problem) {
    size_t at = std::min(problem.at, text.size());
    std::string_view before = text.substr(0, at);
    size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    size_t newline = before.rfind('\n');
    size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    return fmt::format("{} at line {} column {}", problem.description, line, at - line_start + 1);
}

// The text as far as the reader got: the tree it built and the syntax problems it met.
struct ReaderRun {
    Problems problems;
    std::optional<JsonNode> root;
};

ReaderRun run_reader(std::string_view text) {
    size_t taken = 0;
    ReaderRun run;
    TreeBuilder builder{text, taken, run.problems};
    CountingIterator first{text.data(), &taken};
    CountingIterator last{text.data() + text.size(), &taken};
    // Strict: anything but white space after the value is a problem.
    nlohmann::json::sax_parse(first, last, &builder);
    // The reader takes a NUL byte for the end of the text, but a power loss can leave NULs
    // after the object; any NUL before the end of the value was a problem of its own already.
    if (size_t nul = text.find('\0'); nul != std::string_view::npos)
        run.problems.add(nul, "trailing characters (a NUL byte); expected end of input");
    if (builder.has_root) run.root = std::move(builder.root);
    return run;
}

}  // namespace

Result<BackupFile> parse_backup(std::string_view text) {
    auto run = run_reader(text);
    BackupFile file;
    if (run.root) file = RecordReader{run.problems}.backup_file(*run.root);
    if (run.problems.first) return fail(with_place(text, *run.problems.first));
    return file;
}

Result<BackupFile> parse_backup_leniently(std::string_view text) {
    auto run = run_reader(text);
    // Only a value that ended is whole; whatever follows it does not change it.
    if (!run.root || !run.root->closed) return fail(with_place(text, *run.problems.first));
    Problems problems;
    BackupFile file = RecordReader{problems}.damaged_file(*run.root);
    if (problems.first) return fail(with_place(text, *problems.first));
    return file;
}

}  // namespace kelmora
