#include "core/input_probe.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

using taviencrypt::FileErrorCause;
using taviencrypt::FileErrorText;
using taviencrypt::ProbeInput;
using testsupport::TempDir;

#ifndef _WIN32
// What Linux reports; the Windows table is in windows_job_test.cpp.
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
            // Once before the limit: under the sanitizers, the first check of
            // a virtual call needs descriptors of its own.
            ProbeInput(plain);
            const int spare = dup(0);
            close(spare);
            const rlimit limit{static_cast<rlim_t>(spare), static_cast<rlim_t>(spare)};
            setrlimit(RLIMIT_NOFILE, &limit);
            return ProbeInput(plain) == FileErrorCause::TooManyOpenFiles ? 0 : 1;
        },
        false);
    EXPECT_EQ(status, 0);
}

// Another program's lock on the input: a reader's does not keep a job out,
// as a share mode that denies writing lets others read; a writer's does.
TEST_F(InputProbe, AWritersLockIsASharingViolationAReadersIsNot) {
    const std::string plain = m_dir.file("plain.txt");
    struct Case {
        const char* name;
        int lock;
        FileErrorCause cause;
    };
    const Case cases[] = {
        {"shared_lock_of_a_reader", LOCK_SH, FileErrorCause::None},
        {"exclusive_lock_of_a_writer", LOCK_EX, FileErrorCause::SharingViolation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int other = open(plain.c_str(), O_RDONLY);
        ASSERT_EQ(flock(other, c.lock), 0);
        EXPECT_EQ(ProbeInput(plain), c.cause);
        close(other);
        EXPECT_EQ(ProbeInput(plain), FileErrorCause::None) << "the probe holds nothing itself";
        EXPECT_EQ(ProbeInput(plain), FileErrorCause::None);
    }
}

#endif

TEST(FileErrorText, PutsThePathIn) {
    EXPECT_EQ(FileErrorText(FileErrorCause::FileNotFound, "notes.txt"), "notes.txt was not found.");
    EXPECT_EQ(FileErrorText(FileErrorCause::AccessDenied, "dir"), "Access to dir was denied.");
    EXPECT_EQ(FileErrorText(FileErrorCause::SharingViolation, "a b"),
              "Encountered a sharing violation while accessing a b.");
    EXPECT_EQ(FileErrorText(FileErrorCause::BadSeek, "x"), "Seek failed on x");
    EXPECT_EQ(FileErrorText(FileErrorCause::None, "x"), "No error occurred.");
}

// A long path loses its middle, never the sentence: the text stays within
// 1023 characters and still says what went wrong and to which file.
TEST(FileErrorText, LongPathIsShortenedInTheMiddleToKeepTheSentence) {
    std::string umlauts;
    for (int i = 0; i < 3000; ++i) {
        umlauts += "\xC3\xBC";
    }
    struct Case {
        const char* name;
        FileErrorCause cause;
        std::string path;
        std::string sentenceBefore;
        std::string sentenceAfter;
        std::size_t bytesPerCharacter;
    };
    const Case cases[] = {
        {"not_found_5000_characters", FileErrorCause::FileNotFound,
         "/start" + std::string(5000, 'p') + "/name.txt", "", " was not found.", 1},
        {"sentence_around_the_path", FileErrorCause::SharingViolation,
         "/start" + std::string(2000, 'p') + "/name.txt",
         "Encountered a sharing violation while accessing ", ".", 1},
        {"two_byte_characters_count_once_and_stay_whole", FileErrorCause::BadPath,
         "/start" + umlauts + "/name.txt", "", " contains an incorrect path.", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = FileErrorText(c.cause, c.path);
        ASSERT_GT(text.size(), c.sentenceBefore.size() + c.sentenceAfter.size());
        EXPECT_EQ(text.substr(0, c.sentenceBefore.size() + 6), c.sentenceBefore + "/start");
        EXPECT_TRUE(text.ends_with("/name.txt" + c.sentenceAfter));
        EXPECT_NE(text.find("..."), std::string::npos);
        // Everything but the path's own characters is ASCII here.
        const std::size_t pathBytes =
            text.size() - c.sentenceBefore.size() - c.sentenceAfter.size() - 6 - 9 - 3;
        EXPECT_EQ(pathBytes % c.bytesPerCharacter, 0U) << "no character split";
        const std::size_t characters = c.sentenceBefore.size() + c.sentenceAfter.size() + 6 + 9 +
                                       3 + pathBytes / c.bytesPerCharacter;
        EXPECT_EQ(characters, 1023U);
    }
    // A path that fits is left alone.
    const std::string fits(1000, 'f');
    EXPECT_EQ(FileErrorText(FileErrorCause::FileNotFound, fits), fits + " was not found.");
}

TEST(FileErrorText, WholeTextForATerminal) {
    const std::string longPath = "/" + std::string(5000, 'p');
    EXPECT_EQ(
        FileErrorText(FileErrorCause::FileNotFound, longPath, taviencrypt::kWholeFileErrorText),
        longPath + " was not found.");
}

}  // namespace
