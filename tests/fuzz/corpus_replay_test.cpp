// Every file of the seed corpus through its harness, in every test run, so
// that a fault which fuzzing once found stays fixed. corpus/NAME/ holds the
// inputs of harness NAME; each file is a test of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "tests/fuzz/fuzz_harness.h"

namespace {

using Harness = void (*)(const std::uint8_t*, std::size_t);

const std::map<std::string, Harness> HARNESSES = {
    {"song_text", fuzzSongText},
    {"song_block", fuzzSongBlock},
    {"render", fuzzRender},
    {"command_line", fuzzCommandLine},
};

struct CorpusFile {
    std::string harness;
    std::filesystem::path path;
};

void PrintTo(const CorpusFile& file, std::ostream* out) {
    *out << file.path;
}

std::vector<CorpusFile> corpusFiles() {
    std::vector<CorpusFile> files;
    for (const auto& [name, harness] : HARNESSES) {
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(FUZZ_CORPUS_DIR) / name)) {
            files.push_back({name, entry.path()});
        }
    }
    std::sort(files.begin(), files.end(), [](const CorpusFile& a, const CorpusFile& b) { return a.path < b.path; });
    return files;
}

std::string testName(const ::testing::TestParamInfo<CorpusFile>& info) {
    std::string name = info.param.harness + "_" + info.param.path.filename().string();
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

class CorpusReplay : public ::testing::TestWithParam<CorpusFile> {};

TEST_P(CorpusReplay, PassesItsHarness) {
    std::ifstream file(GetParam().path, std::ios::binary);
    ASSERT_TRUE(file) << GetParam().path;
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    HARNESSES.at(GetParam().harness)(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusReplay, ::testing::ValuesIn(corpusFiles()), testName);

}  // namespace
