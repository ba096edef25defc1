// taviencrypt-cli across power cuts. Each run is a call on the power-cut
// file system (tests/support/power_cut_fs.cpp), cut once at each of its
// flushes (or, for a long run, at some of them) and at random moments; after
// each cut, what lasted is read: every file reported done has its whole
// output; an earlier output is intact or the whole new one; no output name
// holds anything else, but an in-place output whose job said that it was
// left incomplete.
//
// The file system has no unnamed temporaries, so these runs take the named
// temporary (and, in a read-only folder, the in-place write).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "digest_vectors.h"
#include "job_fixtures.h"
#include "power_cut_mount.h"
#include "reference_cipher.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testsupport::patternBytes;
using testsupport::PowerCutMount;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

const std::string kCli = CLI_PROGRAM;
const std::string kFileSystem = POWER_CUT_FS;  // empty where libfuse3 was missing

constexpr const char kDone[] = ": Data encrypted.";
// What an in-place job that failed after it began to write says.
constexpr const char kWrittenOver[] = "the earlier output was written over and is left incomplete";
constexpr uid_t kNobody = 65534;
// Past what the call lets a folder's flush wait across.
constexpr std::size_t kLargeJob = 9 * 1024 * 1024;

// The key is "correct horse": the output the reference model gives.
Bytes encrypted(const Bytes& plain) {
    static const auto iv =
        testsupport::ivForDigest(testsupport::fromHex(testsupport::kDigestVectors[2].digestHex));
    // Each run makes the same files again: the model's output once for each.
    static std::map<Bytes, Bytes> known;
    auto [at, added] = known.try_emplace(plain);
    if (added) {
        at->second = reference::chain(plain, iv, true);
    }
    return at->second;
}

// One output a run may write, and what may stand under its name.
struct Output {
    std::string input;     // relative to the mount; its line starts with its path there
    std::string lineName;  // the line's name where it is not that path (a stream)
    std::string name;      // relative to the mount
    Bytes whole;
    std::optional<Bytes> earlier;
    bool inPlace = false;
};

struct CallRun {
    // Makes the files in the folder that is then mounted; they last.
    std::function<void(const std::string& disk, std::vector<Output>& outputs)> prepare;
    std::function<std::vector<std::string>(const std::string& mounted, const std::string& key)>
        args;
    Bytes standardInput;
    bool asNobody = false;
};

// Where a run is cut: right after a flush (counted from 1), or after a time.
struct Cut {
    uint64_t atFlush = 0;
    uint64_t atWrite = 0;
    std::optional<std::chrono::microseconds> after;
    // The program lives on against a disk that answers EIO; else it goes
    // with the power, and what it printed came before.
    bool diskFails = false;
    // Where set, a cut keeps part of what was written since a flush.
    std::optional<uint32_t> tornSeed;
    std::string describe() const {
        std::string text = diskFails ? "disk failing" : "cut";
        if (after) {
            text += " after " + std::to_string(after->count()) + " us";
        } else if (atWrite != 0) {
            text += " at write " + std::to_string(atWrite);
        } else if (atFlush == 0) {
            return "no cut";
        } else {
            text += " at flush " + std::to_string(atFlush);
        }
        return tornSeed ? text + ", torn with seed " + std::to_string(*tornSeed) : text;
    }
};

// How a run is cut.
struct Plan {
    std::size_t flushCuts = 0;  // at so many flushes drawn at random; 0: at every one
    std::size_t timeCuts = 0;   // at moments drawn at random
    bool writeCuts = false;     // also right after every write
    bool diskFails = false;
    bool torn = true;
};

std::set<std::string> linesOf(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.insert(line);
    }
    return lines;
}

// The line that starts with the name, or "".
std::string lineFor(const std::string& text, const std::string& name) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ": ", 0) == 0) {
            return line;
        }
    }
    return "";
}

struct Outcome {
    std::size_t done = 0;        // jobs reported done
    std::size_t replaced = 0;    // earlier outputs found replaced
    std::size_t kept = 0;        // earlier outputs found as they were
    std::size_t incomplete = 0;  // in-place outputs left cut short, and said so
    std::size_t cutShort = 0;    // in-place outputs cut short, the program gone with the power
    uint64_t flushes = 0;
    uint64_t writes = 0;
    std::chrono::microseconds took{};
    int exitCode = -1;
};

// What lasted must be what the lines promised.
void checkWhatLasted(const std::vector<Output>& outputs, const std::string& disk,
                     const std::string& mounted, const std::string& err, bool programLived,
                     Outcome& outcome) {
    const std::set<std::string> lines = linesOf(err);
    for (const Output& output : outputs) {
        const std::string name =
            output.lineName.empty() ? mounted + "/" + output.input : output.lineName;
        const bool done = lines.count(name + kDone) != 0;
        const std::string path = disk + "/" + output.name;
        const bool exists = fs::exists(fs::symlink_status(path));
        const Bytes now = exists ? readFile(path) : Bytes{};
        const bool whole = exists && now == output.whole;
        const bool asBefore = exists && output.earlier && now == *output.earlier;
        SCOPED_TRACE(output.name +
                     (exists ? " holds " + std::to_string(now.size()) + " bytes" : " is missing"));
        if (done) {
            ++outcome.done;
            EXPECT_TRUE(whole) << "reported done, but its output did not last whole";
        }
        if (whole || asBefore) {
            outcome.replaced += whole && output.earlier ? 1 : 0;
            outcome.kept += asBefore ? 1 : 0;
            continue;
        }
        if (output.inPlace && !done) {
            // Written where it stands, which has no crash safety: where the
            // program lived to say so, its line is the promise.
            if (programLived) {
                EXPECT_NE(lineFor(err, name).find(kWrittenOver), std::string::npos)
                    << "an in-place output left cut short without a word: " << lineFor(err, name);
                ++outcome.incomplete;
            } else {
                ++outcome.cutShort;
            }
            continue;
        }
        if (output.earlier) {
            ADD_FAILURE() << "the earlier output is neither intact nor the whole new one";
        } else {
            EXPECT_FALSE(exists) << "a new output name holds a file that is not the whole output";
        }
    }
}

Outcome runOnce(const CallRun& run, const std::string& top, const std::string& key,
                const Cut& cut) {
    const std::string disk = top + "/disk";
    const std::string mounted = top + "/mounted";
    std::error_code ignored;
    fs::remove_all(disk, ignored);
    fs::create_directories(disk);
    chmod(disk.c_str(), 0777);
    std::vector<Output> outputs;
    run.prepare(disk, outputs);

    Outcome outcome;
    PowerCutMount mount(kFileSystem, disk, mounted);
    if (!mount.mounted()) {
        ADD_FAILURE() << "cannot mount the power-cut file system";
        return outcome;
    }
    if (cut.tornSeed) {
        mount.command("torn " + std::to_string(*cut.tornSeed));
    }
    if (cut.atFlush != 0) {
        mount.command((cut.diskFails ? "fail-at " : "cut-at ") + std::to_string(cut.atFlush));
    }
    if (cut.atWrite != 0) {
        mount.command((cut.diskFails ? "fail-at-write " : "cut-at-write ") +
                      std::to_string(cut.atWrite));
    }
    testsupport::ChildSetup setup;
    if (run.asNobody) {
        setup.inChild = [] {
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) {
                _exit(99);
            }
        };
    }
    const std::string input(run.standardInput.begin(), run.standardInput.end());
    const auto start = std::chrono::steady_clock::now();
    std::thread cutter;
    if (cut.after) {
        setup.started = [&cutter, &mount, &cut](pid_t program) {
            cutter = std::thread([&mount, &cut, program] {
                std::this_thread::sleep_for(*cut.after);
                if (!cut.diskFails) {
                    kill(program, SIGKILL);
                }
                mount.command("cut");
            });
        };
    }
    const auto result = testsupport::runProgramWith(kCli, run.args(mounted, key), input, setup);
    outcome.took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    if (cutter.joinable()) {
        cutter.join();
    }
    outcome.flushes = mount.flushes();
    outcome.writes = mount.writes();
    outcome.exitCode = result.exitCode;
    const bool wentDown = mount.down();
    mount.unmount();
    SCOPED_TRACE(cut.describe() + (wentDown ? "" : " (ran to its end first)") + "; it said:\n" +
                 result.err);
    if (!wentDown) {
        EXPECT_EQ(result.exitCode, 0) << "a run that was not cut failed";
    }
    checkWhatLasted(outputs, disk, mounted, result.err, cut.diskFails, outcome);
    if (!wentDown) {
        EXPECT_EQ(outcome.done, outputs.size()) << "a run that was not cut left jobs undone";
    }
    return outcome;
}

uint32_t seedOfTheRun() {
    if (const char* given = std::getenv("TAVIENCRYPT_POWER_CUT_SEED")) {
        return static_cast<uint32_t>(std::strtoul(given, nullptr, 10));
    }
    return std::random_device{}();
}

// Runs once to its end, then cut as planned; the moments are drawn from the
// first run's time.
void cutEverywhere(const char* title, const CallRun& run, const Plan& plan) {
    if (const char* why = PowerCutMount::Unavailable(kFileSystem)) {
        GTEST_SKIP() << why;
    }
    const uint32_t seed = seedOfTheRun();
    SCOPED_TRACE("TAVIENCRYPT_POWER_CUT_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    TempDir dir;
    const std::string key = dir.file("key");  // off the mount: read before any cut
    testsupport::writeText(key, "correct horse\n");
    chmod(key.c_str(), 0644);
    const std::string top = dir.file("run");

    const Outcome whole = runOnce(run, top, key, Cut{});
    ASSERT_EQ(whole.exitCode, 0);
    ASSERT_GT(whole.flushes, 0U);
    std::vector<Cut> cuts;
    std::vector<uint64_t> flushes;
    for (uint64_t flush = 1; flush <= whole.flushes; ++flush) {
        flushes.push_back(flush);
    }
    if (plan.flushCuts != 0 && plan.flushCuts < flushes.size()) {
        std::shuffle(flushes.begin(), flushes.end(), random);
        flushes.resize(plan.flushCuts);
        std::sort(flushes.begin(), flushes.end());
    }
    const auto torn = [&]() -> std::optional<uint32_t> {
        return plan.torn ? std::optional<uint32_t>(random()) : std::nullopt;
    };
    for (uint64_t flush : flushes) {
        cuts.push_back({flush, 0, std::nullopt, plan.diskFails, torn()});
    }
    const uint64_t writes = plan.writeCuts ? whole.writes : 0;
    for (uint64_t write = 1; write <= writes; ++write) {
        cuts.push_back({0, write, std::nullopt, plan.diskFails, torn()});
    }
    std::uniform_int_distribution<int64_t> moment(0, whole.took.count());
    for (std::size_t i = 0; i < plan.timeCuts; ++i) {
        cuts.push_back({0, 0, std::chrono::microseconds(moment(random)), plan.diskFails, torn()});
    }
    Outcome total;
    for (const Cut& cut : cuts) {
        const Outcome outcome = runOnce(run, top, key, cut);
        total.done += outcome.done;
        total.replaced += outcome.replaced;
        total.kept += outcome.kept;
        total.incomplete += outcome.incomplete;
        total.cutShort += outcome.cutShort;
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    if (::testing::Test::HasFailure()) {
        return;
    }
    std::cout << title << ": " << whole.flushes << " flushes uncut; " << cuts.size()
              << (plan.diskFails ? " disk failures (" : " cuts (") << flushes.size()
              << " at a flush, " << writes << " at a write, " << plan.timeCuts << " at a moment"
              << (plan.torn ? ", torn" : "") << ", seed " << seed << "): " << total.done
              << " jobs reported done, each whole; earlier outputs " << total.replaced
              << " replaced whole, " << total.kept
              << " intact; in-place outputs left incomplete: " << total.incomplete
              << " with a line saying so, " << total.cutShort
              << " where the program went with the power\n";
}

Bytes earlierOutput(std::size_t size, uint32_t seed) {
    return patternBytes(size, seed + 1000);
}

// Files in one folder, in one call: with -f, most over an earlier output;
// without, into new names only (each rename refuses a name that is taken).
CallRun manyFiles(std::size_t files, bool force) {
    CallRun run;
    run.prepare = [files, force](const std::string& disk, std::vector<Output>& outputs) {
        const std::string folder = disk + "/many";
        fs::create_directory(folder);
        const std::size_t sizes[] = {0, 1, 127, 128, 129, 300, 4096, 70000, 200001};
        for (std::size_t i = 0; i < files; ++i) {
            const std::string name = "many/f" + std::to_string(100 + i);
            // One of 9 MiB in a long call: the folders' flushes and the lines
            // of the files before it come before it.
            const std::size_t size =
                files > 12 && i == 12 ? kLargeJob : sizes[i % std::size(sizes)] + i;
            const Bytes plain = patternBytes(size, static_cast<uint32_t>(i));
            writeFile(disk + "/" + name, plain);
            Output output{name, "", name + ".enc", encrypted(plain), std::nullopt, false};
            if (force && i % 4 != 3) {  // and some new ones among them
                output.earlier = earlierOutput(500 + 37 * i, static_cast<uint32_t>(i));
                writeFile(disk + "/" + output.name, *output.earlier);
            }
            outputs.push_back(output);
        }
    };
    run.args = [files, force](const std::string& mounted, const std::string& key) {
        std::vector<std::string> args{"encrypt", "-k", key};
        if (force) {
            args.push_back("-f");
        }
        for (std::size_t i = 0; i < files; ++i) {
            args.push_back(mounted + "/many/f" + std::to_string(100 + i));
        }
        return args;
    };
    return run;
}

TEST(PowerCut, AShortCallOverEarlierOutputsAtEveryFlush) {
    cutEverywhere("6 files with -f over earlier outputs", manyFiles(6, true), {0, 4});
}

TEST(PowerCut, AShortCallIntoNewNamesAtEveryFlush) {
    cutEverywhere("6 files into new names without -f", manyFiles(6, false), {0, 4});
}

TEST(PowerCut, ALongCallOverEarlierOutputsAtRandomPoints) {
    cutEverywhere("24 files with -f over earlier outputs", manyFiles(24, true), {8, 5});
}

// A tree walked with -r, some of its outputs there from before: more
// folders than may wait for their flush at once (8), so the lines of the
// first come while the walk goes on.
CallRun treeWalkedWithForce() {
    CallRun run;
    run.prepare = [](const std::string& disk, std::vector<Output>& outputs) {
        const char* const names[] = {"tree/a",
                                     "tree/one/b",
                                     "tree/one/two/c",
                                     "tree/one/two/d",
                                     "tree/three/e",
                                     "tree/three/four/f",
                                     "tree/five/g",
                                     "tree/five/six/h",
                                     "tree/seven/i",
                                     "tree/seven/j",
                                     "tree/eight/k",
                                     "tree/eight/nine/l",
                                     "tree/eight/nine/ten/m"};
        uint32_t seed = 1;
        for (const char* name : names) {
            fs::create_directories(fs::path(disk + "/" + name).parent_path());
            const Bytes plain = patternBytes(100 + 7000 * seed, seed);
            writeFile(disk + "/" + name, plain);
            Output output{name,         "",   std::string(name) + ".enc", encrypted(plain),
                          std::nullopt, false};
            if (seed % 2 == 0) {
                output.earlier = earlierOutput(3000, seed);
                writeFile(disk + "/" + output.name, *output.earlier);
            }
            outputs.push_back(output);
            ++seed;
        }
    };
    run.args = [](const std::string& mounted, const std::string& key) {
        return std::vector<std::string>{"encrypt", "-r", "-f", "-k", key, mounted + "/tree"};
    };
    return run;
}

TEST(PowerCut, ATreeWalkedWithRecursiveAtEveryFlush) {
    cutEverywhere("a tree of 13 files in 11 folders with -r -f", treeWalkedWithForce(), {0, 4});
}

// A disk that stops answering (EIO) right after a flush, the program still
// running: what it reports done must have lasted all the same.
TEST(PowerCut, ATreeOnADiskThatFailsAtEveryFlush) {
    cutEverywhere("a tree with -r -f on a disk that fails", treeWalkedWithForce(),
                  {0, 0, false, true});
}

// In a folder that may not be written, -f writes each earlier output where
// it stands (the program runs as another user, since root may write there).
CallRun inPlaceInAReadOnlyFolder() {
    CallRun run;
    run.asNobody = true;
    run.prepare = [](const std::string& disk, std::vector<Output>& outputs) {
        const std::string folder = disk + "/closed";
        fs::create_directory(folder);
        for (uint32_t i = 0; i < 3; ++i) {
            const std::string name = "closed/in" + std::to_string(i);
            const Bytes plain = patternBytes(150000 + 1000 * i, i);
            writeFile(disk + "/" + name, plain);
            Output output{name, "", name + ".enc", encrypted(plain), earlierOutput(60000, i), true};
            writeFile(disk + "/" + output.name, *output.earlier);
            for (const std::string& path : {disk + "/" + name, disk + "/" + output.name}) {
                chown(path.c_str(), kNobody, kNobody);
                chmod(path.c_str(), 0644);
            }
            outputs.push_back(output);
        }
        chown(folder.c_str(), kNobody, kNobody);
        chmod(folder.c_str(), 0555);
    };
    run.args = [](const std::string& mounted, const std::string& key) {
        std::vector<std::string> args{"encrypt", "-f", "-k", key};
        for (int i = 0; i < 3; ++i) {
            args.push_back(mounted + "/closed/in" + std::to_string(i));
        }
        return args;
    };
    return run;
}

// A cut while one is written leaves it cut short, as the README warns.
TEST(PowerCut, InPlaceOutputsInAReadOnlyFolderAtEveryFlush) {
    cutEverywhere("3 in-place outputs in a read-only folder", inPlaceInAReadOnlyFolder(),
                  {0, 6, true});
}

// Where the program lives on, each line of an output it wrote over says so.
TEST(PowerCut, InPlaceOutputsOnADiskThatFails) {
    cutEverywhere("3 in-place outputs in a read-only folder on a disk that fails",
                  inPlaceInAReadOnlyFolder(), {0, 6, true, true});
}

// Standard input into a named file over an earlier one.
TEST(PowerCut, AStreamIntoANamedFileAtEveryFlush) {
    const Bytes plain = patternBytes(3 * 1024 * 1024 + 77, 5);
    CallRun run;
    run.standardInput = plain;
    run.prepare = [plain](const std::string& disk, std::vector<Output>& outputs) {
        Output output{"",   "(standard input)", "out.enc", encrypted(plain), earlierOutput(9000, 5),
                      false};
        writeFile(disk + "/" + output.name, *output.earlier);
        outputs.push_back(output);
    };
    run.args = [](const std::string& mounted, const std::string& key) {
        return std::vector<std::string>{"encrypt", "-f", "-k", key, "-o", mounted + "/out.enc",
                                        "-"};
    };
    cutEverywhere("standard input into a named file with -f", run, {0, 8});
}

}  // namespace
