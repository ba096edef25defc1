// A call across power cuts with unnamed temporaries (O_TMPFILE, then a
// link), which the power-cut file system cannot offer: the output system
// keeps the same model of what lasts, and the call is cut right after each
// of its flushes. After each cut, every file reported done before it has its
// whole output, an earlier output is intact or the whole new one, and a new
// name holds the whole output or nothing.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/call.h"
#include "job_fixtures.h"
#include "power_cut_output_system.h"
#include "temp_dir.h"

namespace {

using namespace taviencrypt;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;
using testsupport::PowerCutOutputSystem;
using testsupport::readFile;
using testsupport::writeFile;

constexpr const char kKey[] = "abc";  // its digest is testsupport::kJobDigest

// Answers as the command line does with -f, and tells which files were
// reported done while the power was still on.
struct Recorder final : CallFrontEnd {
    const PowerCutOutputSystem* system = nullptr;
    std::map<std::string, bool> doneBeforeTheCut;

    Replace mayReplace(const std::string&) override { return Replace::Yes; }
    void report(const FileReport& report) override {
        if (report.kind == FileReport::Kind::Job && report.outcome.succeeded() && !system->down()) {
            doneBeforeTheCut[report.name] = true;
        }
    }
    bool stopRequested() override { return false; }
};

struct File {
    std::string input;
    Bytes plain;
    Bytes whole;  // its output
    std::optional<Bytes> earlier;
};

struct Case {
    const char* name;
    bool force;
    // Which of the files have an output from before.
    bool earlierOutputs;
    // Small files in more folders than may wait for their flush at once,
    // walked: else files of one folder, named.
    bool tree = false;
};

void PrintTo(const Case& row, std::ostream* out) {
    *out << row.name;
}

class PowerCutUnnamed : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        // One past what a folder's flush may wait across (8 MiB): the files
        // before it are reported before it starts.
        const std::size_t sizes[] = {0, 1, 129, 9 * 1024 * 1024, 4096, 70000, 300001};
        const std::size_t treeSizes[] = {0, 1, 129, 4096, 7000, 300, 128, 127, 70000, 5000};
        const bool tree = GetParam().tree;
        for (std::size_t i = 0; i < (tree ? std::size(treeSizes) : std::size(sizes)); ++i) {
            File file;
            // out/f0, out/d1/f1, out/d1/d2/f2, out/d3/f3, ...: ten folders.
            std::string folder = m_disk + "/out";
            if (tree) {
                folder += i % 3 == 2 ? "/d" + std::to_string(i - 1) + "/d" + std::to_string(i)
                          : i == 0   ? ""
                                     : "/d" + std::to_string(i);
            }
            file.input = folder + "/f" + std::to_string(i);
            file.plain =
                testsupport::patternBytes(tree ? treeSizes[i] : sizes[i], static_cast<uint32_t>(i));
            file.whole = testsupport::encryptedWithJobDigest(file.plain);
            if (GetParam().earlierOutputs && i % 3 != 2) {
                file.earlier = testsupport::patternBytes(700 + i, static_cast<uint32_t>(50 + i));
            }
            m_files.push_back(file);
        }
    }

    // The files, made anew under disk/out; all of it lasts.
    const std::vector<File>& prepare() {
        std::error_code ignored;
        fs::remove_all(m_disk, ignored);
        for (const File& file : m_files) {
            fs::create_directories(fs::path(file.input).parent_path());
            writeFile(file.input, file.plain);
            if (file.earlier) {
                writeFile(file.input + ".enc", *file.earlier);
            }
        }
        return m_files;
    }

    // Runs the call with the power cut right after that flush (0: never).
    Recorder run(const std::vector<File>& files, PowerCutOutputSystem& system, uint64_t cutAt) {
        system.cutAtFlush(cutAt);
        Recorder recorder;
        recorder.system = &system;
        CallRequest request;
        if (GetParam().tree) {
            request.paths.push_back(m_disk + "/out");
            request.recursive = true;
        } else {
            for (const File& file : files) {
                request.paths.push_back(file.input);
            }
        }
        request.force = GetParam().force;
        request.wholeErrorTexts = true;
        request.job.outputSystem = &system;
        Call(std::move(request), SecretString(std::string_view(kKey)), recorder).run();
        return recorder;
    }

    void checkWhatLasted(const std::vector<File>& files, const Recorder& recorder) {
        for (const File& file : files) {
            const std::string output = file.input + ".enc";
            const bool exists = fs::exists(fs::symlink_status(output));
            const Bytes now = exists ? readFile(output) : Bytes{};
            const bool whole = exists && now == file.whole;
            SCOPED_TRACE(output + (exists ? " holds " + std::to_string(now.size()) + " bytes"
                                          : " is missing"));
            if (recorder.doneBeforeTheCut.count(file.input) != 0) {
                EXPECT_TRUE(whole) << "reported done, but its output did not last whole";
            }
            if (file.earlier) {
                EXPECT_TRUE(whole || now == *file.earlier)
                    << "the earlier output is neither intact nor the whole new one";
            } else {
                EXPECT_TRUE(!exists || whole)
                    << "a new output name holds a file that is not the whole output";
            }
        }
    }

    testsupport::TempDir m_dir;
    const std::string m_disk = m_dir.file("disk");
    std::vector<File> m_files;
};

TEST_P(PowerCutUnnamed, EveryReportedFileLastsWholeAtEveryFlush) {
    uint64_t flushes = 0;
    {
        const std::vector<File> files = prepare();
        PowerCutOutputSystem system(m_disk);
        const Recorder uncut = run(files, system, 0);
        if (system.unnamedTemporaries == 0) {
            GTEST_SKIP() << "this file system has no unnamed temporaries";
        }
        EXPECT_EQ(system.unnamedTemporaries, static_cast<int>(files.size()));
        for (const File& file : files) {
            EXPECT_EQ(uncut.doneBeforeTheCut.count(file.input), 1U) << file.input;
        }
        checkWhatLasted(files, uncut);
        flushes = system.flushes();
    }
    ASSERT_GT(flushes, 0U);
    std::size_t done = 0;
    for (uint64_t cut = 1; cut <= flushes && !HasFailure(); ++cut) {
        SCOPED_TRACE("cut at flush " + std::to_string(cut));
        const std::vector<File> files = prepare();
        PowerCutOutputSystem system(m_disk);
        const Recorder recorder = run(files, system, cut);
        EXPECT_TRUE(system.down());
        done += recorder.doneBeforeTheCut.size();
        checkWhatLasted(files, recorder);
    }
    RecordProperty("cuts", static_cast<int>(flushes));
    RecordProperty("reported_done_before_a_cut", static_cast<int>(done));
}

const Case kCases[] = {
    // Each output linked to a temporary name, then renamed over the old.
    {"over_earlier_outputs_with_force", true, true},
    // Each output linked straight to its name, which the link refuses if taken.
    {"new_outputs_without_force", false, false},
    // A walk whose folders' flushes come in the middle of the call.
    {"a_tree_walked_with_force", true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Calls, PowerCutUnnamed, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
