// The walk through a tree of folders: what it takes, what it skips with a
// line, and that a folder swapped while it walks cannot lead it elsewhere.
// Built for both platforms; links, FIFOs, sockets and names that Windows
// cannot hold are POSIX only.
#include "core/folder_walk.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cerrno>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "core/open_file_limit.h"
#include "core/output_policy.h"
#include "portable_files.h"
#include "temp_dir.h"

namespace {

using namespace taviencrypt;
using testsupport::identityOf;
using testsupport::TempDir;
using testsupport::writeText;
namespace fs = std::filesystem;
using Kind = WalkItem::Kind;

// A walk step as the tests compare it: its kind, its path below the root,
// and its reason.
struct Step {
    Kind kind;
    std::string path;
    std::string reason;
    bool operator==(const Step&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Step& step) {
    return out << static_cast<int>(step.kind) << " " << step.path << " " << step.reason;
}

// The walk joins names with the platform's separator: '\\' on Windows.
std::string slashed(std::string path) {
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '\\', '/');
#endif
    return path;
}

std::vector<Step> stepsOf(const std::vector<WalkItem>& items, const std::string& root) {
    std::vector<Step> steps;
    for (const WalkItem& item : items) {
        std::string path = item.path.substr(0, root.size()) == root
                               ? slashed(item.path.substr(root.size()))
                               : "OUTSIDE:" + item.path;
        steps.push_back({item.kind, path, item.kind == Kind::Job ? "" : item.reason});
    }
    return steps;
}

#ifndef _WIN32
void makeSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
}
#endif

// The platform's walk with a hook after each listing and a folder that
// cannot be listed.
class HookedTreeSystem final : public TreeSystem {
  public:
    std::function<void(const TreeFolder&)> afterList;
    FileIdentity unreadable{};
    int listError = EACCES;
    // 0: the process's own limit.
    std::size_t descriptors = 0;

    std::unique_ptr<TreeFolder> openRoot(const std::string& path, int& error) override {
        return m_real.openRoot(path, error);
    }
    std::unique_ptr<TreeFolder> openChild(const TreeFolder& parent, const std::string& name,
                                          int& error) override {
        return m_real.openChild(parent, name, error);
    }
    bool list(const TreeFolder& folder, std::vector<TreeEntry>& entries, int& error) override {
        if (folder.identity() == unreadable) {
            error = listError;
            return false;
        }
        const bool listed = m_real.list(folder, entries, error);
        if (afterList) {
            afterList(folder);
        }
        return listed;
    }
    int replacedError() override { return m_real.replacedError(); }
    std::size_t descriptorLimit() override {
        return descriptors != 0 ? descriptors : m_real.descriptorLimit();
    }
    std::string join(const std::string& folder, const std::string& name) override {
        return m_real.join(folder, name);
    }

  private:
    TreeSystem& m_real = PlatformTreeSystem();
};

TEST(FolderWalk, TakesRegularFilesInByteOrderAndSkipsTheRestWithALine) {
    TempDir dir;
    const std::string root = dir.file("tree");
    fs::create_directories(root + "/b/deep");
    fs::create_directories(root + "/a");
    for (const char* name : {"Z", "a/one", "b/deep/two", "x", "x.enc", "y.enc", ".hidden"}) {
        writeText(root + "/" + name, "data");
    }
    // A temporary of a job that was killed, which the walk must not take.
    writeText(root + "/" + TemporaryName("x.enc"), "part");
#ifndef _WIN32
    // POSIX only: a name beyond ASCII and one with a line end, links, a
    // FIFO and a socket.
    for (const char* name : {"b/\xC3\xA9t\xC3\xA9", "new\nline"}) {
        writeText(root + "/" + name, "data");
    }
    fs::create_directory_symlink("a", root + "/link-to-folder");
    fs::create_symlink("x", root + "/link-to-file");
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);
    makeSocket(root + "/socket");
#endif

    const std::vector<Step> encrypting = {
        {Kind::Job, "/.hidden", ""},
        {Kind::Job, "/Z", ""},
        {Kind::Job, "/a/one", ""},
        {Kind::Job, "/b/deep/two", ""},
#ifndef _WIN32
        {Kind::Job, "/b/\xC3\xA9t\xC3\xA9", ""},
        {Kind::Skipped, "/fifo", kSkippedSpecial},
        {Kind::Skipped, "/link-to-file", kSkippedLink},
        {Kind::Skipped, "/link-to-folder", kSkippedLink},
        {Kind::Job, "/new\nline", ""},
        {Kind::Skipped, "/socket", kSkippedSpecial},
#endif
        // x.enc is x's output; y.enc is nobody's, so it is encrypted.
        {Kind::Job, "/x", ""},
        {Kind::Job, "/y.enc", ""},
    };
    EXPECT_EQ(stepsOf(WalkFolder(root, {Direction::Encrypt, false}), root), encrypting);
    // A root named with a separator at its end gives the same paths.
    EXPECT_EQ(stepsOf(WalkFolder(root + "/", {Direction::Encrypt, false}), root), encrypting);

    const std::vector<Step> decrypting = {
#ifndef _WIN32
        {Kind::Skipped, "/fifo", kSkippedSpecial},
        {Kind::Skipped, "/link-to-file", kSkippedLink},
        {Kind::Skipped, "/link-to-folder", kSkippedLink},
        {Kind::Skipped, "/socket", kSkippedSpecial},
#endif
        {Kind::Job, "/x.enc", ""},
        {Kind::Job, "/y.enc", ""},
    };
    EXPECT_EQ(stepsOf(WalkFolder(root, {Direction::Decrypt, false}), root), decrypting);

    // Each job knows the file and the folder it was found as.
    const std::vector<WalkItem> items = WalkFolder(root, {Direction::Encrypt, false});
    ASSERT_GT(items.size(), 3u);
    ASSERT_EQ(slashed(items[3].path), slashed(root + "/b/deep/two"));
    EXPECT_EQ(items[3].file, identityOf(root + "/b/deep/two"));
    EXPECT_EQ(items[3].folder, identityOf(root + "/b/deep"));
    EXPECT_EQ(items[3].size, 4u);
}

TEST(FolderWalk, AnEntryThatIsAnotherEntrysOutputIsNotTaken) {
    TempDir dir;
    const std::string root = dir.file("tree");
    fs::create_directory(root);
    for (const char* name : {"a.enc", "a.enc.enc", "b", "b.enc", "b.enc.enc"}) {
        writeText(root + "/" + name, "data");
    }
    const std::vector<Step> encrypting = {
        {Kind::Job, "/a.enc", ""},  // a.enc.enc is its output
        {Kind::Job, "/b", ""},      // b.enc is its, and b.enc.enc that of b.enc
    };
    EXPECT_EQ(stepsOf(WalkFolder(root, {Direction::Encrypt, false}), root), encrypting);
    // Decrypting into the names without .enc: a.enc is the output of
    // a.enc.enc, and b.enc that of b.enc.enc.
    const std::vector<Step> stripping = {
        {Kind::Job, "/a.enc.enc", ""},
        {Kind::Job, "/b.enc.enc", ""},
    };
    EXPECT_EQ(stepsOf(WalkFolder(root, {Direction::Decrypt, true}), root), stripping);
}

TEST(FolderWalk, AFolderSwappedWhileTheWalkRunsIsNotEntered) {
    struct Case {
        const char* name;
        // Swaps tree/inner for something else once the root is listed.
        std::function<void(const std::string& root, const std::string& elsewhere)> swap;
    };
    const std::vector<Case> cases = {
#ifndef _WIN32
        {"for_a_link",
         [](const std::string& root, const std::string& elsewhere) {
             fs::rename(root + "/inner", root + "/inner.moved");
             fs::create_directory_symlink(elsewhere, root + "/inner");
         }},
#endif
        {"for_another_folder",
         [](const std::string& root, const std::string& elsewhere) {
             fs::rename(root + "/inner", root + "/inner.moved");
             fs::create_directory(root + "/inner");
             writeText(root + "/inner/planted", "data");
             (void)elsewhere;
         }},
        {"for_a_file",
         [](const std::string& root, const std::string&) {
             fs::rename(root + "/inner", root + "/inner.moved");
             writeText(root + "/inner", "data");
         }},
    };
    for (const Case& swapCase : cases) {
        SCOPED_TRACE(swapCase.name);
        TempDir dir;
        const std::string root = dir.file("tree");
        const std::string elsewhere = dir.file("elsewhere");
        fs::create_directories(root + "/inner");
        fs::create_directories(elsewhere);
        writeText(root + "/inner/mine", "data");
        writeText(elsewhere + "/secret", "data");
        writeText(root + "/z", "data");

        HookedTreeSystem system;
        const FileIdentity rootIdentity = identityOf(root);
        system.afterList = [&](const TreeFolder& folder) {
            if (folder.identity() == rootIdentity) {
                swapCase.swap(root, elsewhere);
            }
        };
        const std::vector<Step> expected = {
            {Kind::Failed, "/inner", kFolderReplaced},
            {Kind::Job, "/z", ""},
        };
        EXPECT_EQ(stepsOf(WalkFolder(root, {Direction::Encrypt, false}, system), root), expected);
    }
}

TEST(FolderWalk, AFolderThatCannotBeListedIsAFailureAndTheRestGoesOn) {
    TempDir dir;
    const std::string root = dir.file("tree");
    fs::create_directories(root + "/closed");
    fs::create_directories(root + "/open");
    writeText(root + "/closed/hidden", "data");
    writeText(root + "/open/seen", "data");
    HookedTreeSystem system;
    system.unreadable = identityOf(root + "/closed");
    const std::vector<WalkItem> items = WalkFolder(root, {Direction::Encrypt, false}, system);
    const std::vector<Step> expected = {
        {Kind::Failed, "/closed", kFolderUnreadable},
        {Kind::Job, "/open/seen", ""},
    };
    EXPECT_EQ(stepsOf(items, root), expected);
    EXPECT_EQ(items[0].error, EACCES);

    // A root that is no folder at all, or is missing.
    writeText(dir.file("plain"), "data");
    for (const std::string& path : {dir.file("plain"), dir.file("missing")}) {
        const std::vector<WalkItem> none = WalkFolder(path, {Direction::Encrypt, false});
        ASSERT_EQ(none.size(), 1u);
        EXPECT_EQ(none[0].kind, Kind::Failed);
        EXPECT_NE(none[0].error, 0);
    }
}

#ifndef _WIN32
// The deep trees below are made through descriptors and limits of POSIX.

// A chain of folders, each named name, depth levels below root, made and
// removed through descriptors: its paths are far longer than a call takes.
class DeepChain {
  public:
    DeepChain(const std::string& root, std::size_t depth, const std::vector<std::size_t>& filesAt,
              std::string name = "d")
        : m_root(root), m_name(std::move(name)) {
        fs::create_directory(root);
        int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (std::size_t level = 0; level <= depth; ++level) {
            if (std::find(filesAt.begin(), filesAt.end(), level) != filesAt.end()) {
                const int file = openat(folder, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                EXPECT_EQ(write(file, "data", 4), 4);
                close(file);
            }
            if (level < depth) {
                EXPECT_EQ(mkdirat(folder, m_name.c_str(), 0755), 0);
                const int child =
                    openat(folder, m_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                close(folder);
                folder = child;
            }
        }
        close(folder);
    }
    // From the bottom up, each level reached from the one below it.
    ~DeepChain() {
        int folder = open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::size_t depth = 0;
        for (int child;
             (child = openat(folder, m_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0;
             ++depth) {
            close(folder);
            folder = child;
        }
        for (;; --depth) {
            unlinkat(folder, "f", 0);
            if (depth == 0) {
                break;
            }
            const int parent = openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(folder);
            folder = parent;
            unlinkat(folder, m_name.c_str(), AT_REMOVEDIR);
        }
        close(folder);
    }
    DeepChain(const DeepChain&) = delete;
    DeepChain& operator=(const DeepChain&) = delete;

    // The path of a level (0: the root).
    std::string folder(std::size_t level) const {
        std::string path = m_root;
        for (std::size_t i = 0; i < level; ++i) {
            path += "/" + m_name;
        }
        return path;
    }

  private:
    std::string m_root;
    std::string m_name;
};

// A scratch folder on a tmpfs where there is one: thousands of folders are
// made and removed in a second there, and in many on a busy disk.
TempDir scratchForManyFolders() {
    std::error_code error;
    if (fs::is_directory("/dev/shm", error)) {
        return TempDir("/dev/shm");
    }
    return TempDir();
}

// The soft limit on descriptors lowered for a scope, and put back.
class LowerDescriptorLimit {
  public:
    explicit LowerDescriptorLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        struct rlimit lowered = m_saved;
        lowered.rlim_cur = soft;
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~LowerDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &m_saved); }
    LowerDescriptorLimit(const LowerDescriptorLimit&) = delete;
    LowerDescriptorLimit& operator=(const LowerDescriptorLimit&) = delete;

  private:
    struct rlimit m_saved {};
};
#endif  // _WIN32

std::vector<WalkItem> allOf(FolderWalker& walker) {
    std::vector<WalkItem> items;
    for (WalkItem item; walker.next(item);) {
        items.push_back(std::move(item));
    }
    return items;
}

#ifndef _WIN32
// The main walk recursed once a level and ran out of stack here.
TEST(FolderWalk, ATreeDeeperThanTheStackIsWalkedWithoutACrash) {
    TempDir dir = scratchForManyFolders();
    const std::string root = dir.file("tree");
    constexpr std::size_t kDepth = 20000;
    DeepChain chain(root, kDepth, {3, kDepth});
    RaiseOpenFileLimit();
    FolderWalker walker(root, {Direction::Encrypt, false});
    const std::size_t deepest = walker.deepestLevel();
    ASSERT_GE(deepest, std::min<std::size_t>(4096, OpenFileLimit() - kWalkReservedDescriptors - 2));
    const std::vector<WalkItem> items = allOf(walker);
    std::vector<Step> expected;
    if (deepest >= kDepth) {
        expected.push_back({Kind::Job, chain.folder(kDepth).substr(root.size()) + "/f", ""});
    } else {
        // The first bytes of its path name it.
        const std::string path = chain.folder(deepest + 1);
        expected.push_back({Kind::Failed,
                            path.substr(root.size(), kTooDeepPathBytes - root.size()) + "...",
                            TooDeepReason(deepest + 1)});
    }
    expected.push_back({Kind::Job, "/d/d/d/f", ""});
    EXPECT_EQ(stepsOf(items, root), expected);
}

// Within a low limit: the folder beyond it is one failure, and everything
// above it and beside it is walked, without any level failing for want of
// a descriptor.
TEST(FolderWalk, AFolderDeeperThanTheDescriptorsAllowIsOneFailureAndTheRestGoesOn) {
    TempDir dir = scratchForManyFolders();
    const std::string root = dir.file("tree");
    // Three bytes a level, so that the cut falls in a name and a character.
    DeepChain chain(root, 120, {0, 50, 78, 79, 120}, "\xC3\xA9");
    fs::create_directory(root + "/z");
    writeText(root + "/z/f", "data");
    constexpr std::size_t kLimit = 100;
    constexpr std::size_t kReserve = 20;
    std::vector<WalkItem> items;
    WalkCount count;
    {
        LowerDescriptorLimit lowered(kLimit);
        FolderWalker walker(root, {Direction::Encrypt, false}, PlatformTreeSystem(), kReserve);
        // The limit less the reserve: the root, 78 levels, and one listing.
        ASSERT_EQ(walker.deepestLevel(), 78u);
        items = allOf(walker);
        count = CountWalk(root, {Direction::Encrypt, false}, PlatformTreeSystem(), kReserve);
    }
    // Files come before folders here: "f" and "z" sort before the two bytes of "\xC3\xA9".
    const std::vector<Step> above = {
        {Kind::Job, "/f", ""},
        {Kind::Job, "/z/f", ""},
        {Kind::Job, chain.folder(50).substr(root.size()) + "/f", ""},
        {Kind::Job, chain.folder(78).substr(root.size()) + "/f", ""},
    };
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(stepsOf({items.begin(), items.end() - 1}, root), above);
    const WalkItem& failure = items.back();
    EXPECT_EQ(failure.kind, Kind::Failed);
    EXPECT_EQ(failure.reason, TooDeepReason(79));
    EXPECT_EQ(failure.error, 0);
    // Its first bytes, whole characters only, and a mark that it is cut.
    const std::string tooDeep = chain.folder(79);
    const std::string shown = failure.path.substr(0, failure.path.size() - 3);
    EXPECT_EQ(failure.path.substr(shown.size()), "...");
    EXPECT_LE(shown.size(), kTooDeepPathBytes);
    EXPECT_GT(shown.size(), kTooDeepPathBytes - 4);
    EXPECT_EQ(tooDeep.substr(0, shown.size()), shown);
    EXPECT_NE(static_cast<unsigned char>(tooDeep[shown.size()]) & 0xC0, 0x80);
    // The counting pass stops at the same level: 78 levels and z.
    EXPECT_EQ(count.files, 4u);
    EXPECT_EQ(count.folders, 79u);
}

// Swaps made while the walk is deep: the next level for a link, or a level
// above it, which the walk holds open and never reopens by its name.
TEST(FolderWalk, AFolderSwappedForALinkDuringADeepWalkLeadsNowhere) {
    constexpr std::size_t kDepth = 60;
    constexpr std::size_t kSwapAfter = 40;  // the level listed when the swap is made
    struct Case {
        const char* name;
        std::size_t swapped;  // the level swapped for a link
    };
    const Case cases[] = {{"the_next_level", kSwapAfter + 1}, {"a_level_above", 10}};
    for (const Case& swapCase : cases) {
        SCOPED_TRACE(swapCase.name);
        TempDir dir;
        const std::string root = dir.file("tree");
        std::vector<std::size_t> everyLevel;
        for (std::size_t level = 0; level <= kDepth; ++level) {
            everyLevel.push_back(level);
        }
        DeepChain chain(root, kDepth, everyLevel);
        // The same names elsewhere, where a walk by paths would find them.
        DeepChain elsewhere(dir.file("elsewhere"), kDepth, everyLevel);
        std::set<std::pair<uint64_t, uint64_t>> outside;
        for (std::size_t level = 0; level <= kDepth; ++level) {
            const FileIdentity id = identityOf(elsewhere.folder(level) + "/f");
            outside.insert({id.device, id.inode});
        }
        std::vector<FileIdentity> inside;
        for (std::size_t level = kDepth + 1; level-- > 0;) {
            inside.push_back(identityOf(chain.folder(level) + "/f"));
        }
        const std::string swapped = chain.folder(swapCase.swapped);
        HookedTreeSystem system;
        const FileIdentity listed = identityOf(chain.folder(kSwapAfter));
        system.afterList = [&](const TreeFolder& folder) {
            if (folder.identity() == listed) {
                fs::rename(swapped, chain.folder(swapCase.swapped - 1) + "/moved");
                fs::create_directory_symlink(elsewhere.folder(swapCase.swapped), swapped);
            }
        };
        const std::vector<WalkItem> items = WalkFolder(root, {Direction::Encrypt, false}, system);
        std::vector<FileIdentity> jobs;
        for (const WalkItem& item : items) {
            EXPECT_EQ(outside.count({item.file.device, item.file.inode}), 0u) << item.path;
            if (item.kind == Kind::Job) {
                jobs.push_back(item.file);
            }
        }
        if (swapCase.swapped == kSwapAfter + 1) {
            // One failure where the link stands, then the files above it.
            ASSERT_FALSE(items.empty());
            EXPECT_EQ(items[0].kind, Kind::Failed);
            EXPECT_EQ(items[0].path, swapped);
            EXPECT_EQ(items[0].reason, kFolderReplaced);
            EXPECT_EQ(jobs, std::vector<FileIdentity>(inside.end() - kSwapAfter - 1, inside.end()));
        } else {
            // The levels already open are walked to the end, as they were.
            EXPECT_EQ(jobs, inside);
        }
        fs::remove(swapped);
        fs::rename(chain.folder(swapCase.swapped - 1) + "/moved", swapped);
    }
}

// The walk lists a folder only when it reaches it, so a caller can run jobs
// while it goes on; what it has not entered yet it can count.
#endif  // _WIN32

TEST(FolderWalk, ItemsComeOneAtATimeAndFoldersAreListedWhenReached) {
    TempDir dir;
    const std::string root = dir.file("tree");
    for (const char* folder : {"a", "b", "c"}) {
        fs::create_directories(root + "/" + folder);
    }
    writeText(root + "/a/x", "data");
    FolderWalker walker(root, {Direction::Encrypt, false});
    WalkItem item;
    ASSERT_TRUE(walker.next(item));
    EXPECT_EQ(slashed(item.path), slashed(root + "/a/x"));
    EXPECT_EQ(walker.foldersAhead(), 2u);  // b and c
    writeText(root + "/b/late", "data");
    writeText(root + "/a/too-late", "data");
    const std::vector<Step> rest = {{Kind::Job, "/b/late", ""}};
    EXPECT_EQ(stepsOf(allOf(walker), root), rest);
    EXPECT_EQ(walker.foldersAhead(), 0u);
}

// The counting pass agrees with the walk: the same files, their blocks of
// 128 bytes, and the folders entered.
TEST(FolderWalk, CountingFindsWhatTheWalkRuns) {
    TempDir dir;
    const std::string root = dir.file("tree");
    fs::create_directories(root + "/sub/deep");
    fs::create_directories(root + "/empty");
    const std::pair<const char*, std::size_t> files[] = {
        {"zero", 0},         {"one", 1},         {"block", 128},    {"more", 129},
        {"more.enc", 300},   {"sub/a.enc", 257}, {"sub/deep/b", 5}, {"sub/deep/b.enc", 1000},
        {"sub/c.enc.enc", 7}};
    for (const auto& [name, size] : files) {
        writeText(root + "/" + name, std::string(size, 'x'));
    }
    writeText(root + "/" + TemporaryName("one.enc"), "part");
#ifndef _WIN32
    fs::create_symlink("one", root + "/link");
#endif
    for (const WalkRule& rule :
         {WalkRule{Direction::Encrypt, false}, WalkRule{Direction::Decrypt, false},
          WalkRule{Direction::Decrypt, true}}) {
        SCOPED_TRACE(static_cast<int>(rule.direction) * 2 + (rule.stripSuffix ? 1 : 0));
        WalkCount walked;
        for (const WalkItem& item : WalkFolder(root, rule)) {
            if (item.kind == Kind::Job) {
                ++walked.files;
                walked.blocks += (item.size + 127) / 128;
            }
        }
        walked.folders = 3;  // empty, sub and sub/deep
        const WalkCount counted = CountWalk(root, rule);
        EXPECT_GT(counted.files, 0u);
        EXPECT_EQ(counted.files, walked.files);
        EXPECT_EQ(counted.blocks, walked.blocks);
        EXPECT_EQ(counted.folders, walked.folders);
    }
}

TEST(FolderWalk, OutputNamesUnderTheRule) {
    struct Case {
        const char* input;
        WalkRule rule;
        const char* output;  // empty: refused
    };
    const Case cases[] = {
        {"dir/a", {Direction::Encrypt, false}, "dir/a.enc"},
        {"dir/a.enc", {Direction::Decrypt, false}, "dir/a.enc.dec"},
        {"dir/a.enc", {Direction::Decrypt, true}, "dir/a"},
        {"dir/a.enc.enc", {Direction::Decrypt, true}, "dir/a.enc"},
        {"dir/a", {Direction::Decrypt, true}, ""},
        {"dir/a.ENC", {Direction::Decrypt, true}, ""},
        {"dir/.enc", {Direction::Decrypt, true}, ""},
        {".enc", {Direction::Decrypt, true}, ""},
        {"x.enc/", {Direction::Decrypt, true}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OutputPathUnder(c.input, c.rule), c.output) << c.input;
    }
}

}  // namespace
