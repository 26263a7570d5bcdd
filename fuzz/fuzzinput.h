#pragma once
// What the fuzz targets share: the entry point every target defines, typed values taken off the
// front of an input, and the check that ends a run when a module breaks its header's promise.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The libFuzzer entry point: one call per input. Built with QVBATCH_FUZZ, libFuzzer calls it;
// otherwise the replay main (replay_main.cpp) calls it once for every file of the corpora.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace qv::fuzz {

// Takes values off the front of an input. Past its end every number is 0 and every text empty,
// so any input, the empty one too, is a valid one.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size)
        : m_rest(reinterpret_cast<const char*>(data), size) {}

    std::uint8_t byte() { return static_cast<std::uint8_t>(bits(1)); }
    // count bytes (1..8), little-endian.
    std::uint64_t bits(std::size_t count) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count && !m_rest.empty(); ++i) {
            value |= std::uint64_t{static_cast<unsigned char>(m_rest.front())} << (8 * i);
            m_rest.remove_prefix(1);
        }
        return value;
    }
    std::int32_t int32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits(4))); }
    std::int64_t int64() { return static_cast<std::int64_t>(bits(8)); }
    // A length byte, then up to that many bytes (no more than maxLength).
    std::string text(std::size_t maxLength) {
        const std::size_t length = std::min<std::size_t>({byte(), maxLength, m_rest.size()});
        std::string taken(m_rest.substr(0, length));
        m_rest.remove_prefix(length);
        return taken;
    }
    // Everything not taken yet.
    std::string rest() {
        std::string taken(m_rest);
        m_rest = {};
        return taken;
    }

private:
    std::string_view m_rest;
};

// A command line of an input: its arguments separated by NUL bytes.
inline std::vector<std::string> commandLineOf(std::string_view input) {
    std::vector<std::string> arguments;
    while (!input.empty()) {
        const std::size_t end = input.find('\0');
        arguments.emplace_back(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    }
    return arguments;
}

// A broken promise is a finding: the run stops here with the promise named, and libFuzzer keeps
// the input (a replay fails on it).
inline void check(bool holds, const char* promise) {
    if (holds)
        return;
    std::fprintf(stderr, "fuzz: broken promise: %s\n", promise);
    std::abort();
}

// Puts bytes in place of a database file, private to the user as the databases must be, and
// drops the companions an earlier open left (a write-ahead log would be replayed into it).
void writeDatabaseFile(const std::filesystem::path& file, std::string_view bytes);

// Whether a SQLite file passes SQLite's own integrity check (read as it is, nothing written).
// Only a sound file promises that a value written reads back: SQLite does not look for every
// damage, so a write into a damaged file may report success.
bool isSoundDatabase(const std::filesystem::path& file);

} // namespace qv::fuzz
