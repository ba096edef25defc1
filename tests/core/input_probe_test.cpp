#include "core/input_probe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

using taviencrypt::FileErrorCause;
using taviencrypt::FileErrorText;
using taviencrypt::ProbeInput;
using testsupport::TempDir;

class InputProbe : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::writeText(m_dir.file("plain.txt"), "data");
        mkdir(m_dir.file("folder").c_str(), 0755);
        mkfifo(m_dir.file("fifo").c_str(), 0644);
        symlink("loop-b", m_dir.file("loop-a").c_str());
        symlink("loop-a", m_dir.file("loop-b").c_str());
    }
    TempDir m_dir;
};

TEST_F(InputProbe, MapsWhatLinuxReportsToCauses) {
    const std::string plain = m_dir.file("plain.txt");
    const std::string longName(300, 'n');
    std::string deepButValid = m_dir.path().string();
    while (deepButValid.size() < 300) {
        deepButValid += "/d";
        mkdir(deepButValid.c_str(), 0755);
    }
    testsupport::writeText(deepButValid + "/file", "data");

    struct Case {
        const char* name;
        std::string path;
        FileErrorCause cause;
    };
    const Case cases[] = {
        {"regular_file", plain, FileErrorCause::None},
        {"path_beyond_260_characters", deepButValid + "/file", FileErrorCause::None},
        {"missing_file", m_dir.file("absent"), FileErrorCause::FileNotFound},
        {"missing_folder", m_dir.file("nowhere/absent"), FileErrorCause::BadPath},
        {"file_used_as_folder", plain + "/inner", FileErrorCause::BadPath},
        {"name_too_long", m_dir.file(longName), FileErrorCause::BadPath},
        {"loop_of_links", m_dir.file("loop-a"), FileErrorCause::BadPath},
        {"embedded_nul", std::string("plain\0txt", 9), FileErrorCause::BadPath},
        {"folder", m_dir.file("folder"), FileErrorCause::AccessDenied},
        {"fifo_without_writer_does_not_hang", m_dir.file("fifo"), FileErrorCause::AccessDenied},
        {"device", "/dev/null", FileErrorCause::AccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProbeInput(c.path), c.cause);
    }
}

TEST_F(InputProbe, UnreadableFileIsAccessDenied) {
    const std::string secret = m_dir.file("secret");
    testsupport::writeText(secret, "data");
    chmod(secret.c_str(), 0200);
    const int status = testsupport::runInChild(
        [&] { return ProbeInput(secret) == FileErrorCause::AccessDenied ? 0 : 1; });
    EXPECT_EQ(status, 0);
}

TEST_F(InputProbe, TooManyOpenFiles) {
    const std::string plain = m_dir.file("plain.txt");
    const int status = testsupport::runInChild(
        [&] {
            const int spare = dup(0);
            close(spare);
            const rlimit limit{static_cast<rlim_t>(spare), static_cast<rlim_t>(spare)};
            setrlimit(RLIMIT_NOFILE, &limit);
            return ProbeInput(plain) == FileErrorCause::TooManyOpenFiles ? 0 : 1;
        },
        false);
    EXPECT_EQ(status, 0);
}

TEST_F(InputProbe, FileThatAJobReadsIsASharingViolation) {
    const std::string plain = m_dir.file("plain.txt");
    const int reader = open(plain.c_str(), O_RDONLY);
    ASSERT_EQ(flock(reader, LOCK_SH), 0);
    EXPECT_EQ(ProbeInput(plain), FileErrorCause::SharingViolation);
    close(reader);
    EXPECT_EQ(ProbeInput(plain), FileErrorCause::None) << "the probe holds nothing itself";
    EXPECT_EQ(ProbeInput(plain), FileErrorCause::None);
}

TEST(FileErrorText, PutsThePathInAndCutsAt1023Characters) {
    EXPECT_EQ(FileErrorText(FileErrorCause::FileNotFound, "notes.txt"), "notes.txt was not found.");
    EXPECT_EQ(FileErrorText(FileErrorCause::AccessDenied, "dir"), "Access to dir was denied.");
    EXPECT_EQ(FileErrorText(FileErrorCause::SharingViolation, "a b"),
              "Encountered a sharing violation while accessing a b.");
    EXPECT_EQ(FileErrorText(FileErrorCause::BadSeek, "x"), "Seek failed on x");
    EXPECT_EQ(FileErrorText(FileErrorCause::None, "x"), "No error occurred.");

    const std::string longPath(2000, 'p');
    const std::string cut = FileErrorText(FileErrorCause::FileNotFound, longPath);
    EXPECT_EQ(cut, std::string(1023, 'p'));

    // Two-byte characters count once each, and none is split.
    std::string umlauts;
    for (int i = 0; i < 1100; ++i) {
        umlauts += "\xC3\xBC";
    }
    const std::string cutUmlauts = FileErrorText(FileErrorCause::BadPath, umlauts);
    EXPECT_EQ(cutUmlauts.size(), 2U * 1023U);
}

}  // namespace
