// The walk through a tree of folders: what it takes, what it skips with a
// line, and that a folder swapped while it walks cannot lead it elsewhere.
// Built for both platforms; links, FIFOs, sockets and names that Windows
// cannot hold are POSIX only.
#include "core/folder_walk.h"

#ifndef _WIN32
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
