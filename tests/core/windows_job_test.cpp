// The job on Windows: share modes against other programs and a second job,
// the output that another handle holds, file IDs, the causes that Windows
// reports, paths of any length and form, 64-bit sizes and the ANSI code pages.
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "core/input_file.h"
#include "core/input_probe.h"
#include "core/job_checks.h"
#include "core/key_digest.h"
#include "core/pending_output.h"
#include "core/transform_file.h"
#include "faulty_input_system.h"
#include "faulty_output_system.h"
#include "job_fixtures.h"
#include "quorvel.h"
#include "reference_cipher.h"
#include "temp_dir.h"

namespace {

using namespace taviencrypt;
using testsupport::encryptedWithJobDigest;
using testsupport::jobDigest;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
using Bytes = std::vector<uint8_t>;

// With default options the job chooses the output path itself. The tests below look for that
// output at the input's path with .enc added.
JobOutcome run(const std::string& input, const JobOptions& options = {}) {
    return testsupport::runFileJob(input, true, options);
}

// No UTF-8 text has more UTF-16 units than bytes, so a buffer of utf8.size() units is large
// enough. The length is passed explicitly, so a NUL inside the text is converted like any other
// character instead of ending it.
std::wstring wide(const std::string& utf8) {
    std::wstring text(utf8.size(), L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                           text.data(), static_cast<int>(text.size()));
    // Cuts the buffer to the units really written: the two bytes C3 A9 give one unit, so the text
    // shrinks from 2 to 1. An empty input or a failed conversion returns 0 and gives an empty
    // text.
    text.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    return text;
}

// Whole files by their wide names, for paths no narrow call takes.
bool writeWide(const std::wstring& path, const Bytes& bytes) {
    // CREATE_ALWAYS empties a file that is already there, and share mode 0 keeps every other
    // opener out until the handle is closed.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD put = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    CloseHandle(file);
    // A short write counts as failure too, so true means that the whole content is in the file.
    return ok && put == bytes.size();
}

// A file that cannot be opened gives the same empty result as an empty file, so compare the result
// with content that is not empty. A read error midway ends the loop and returns what was read up
// to then.
Bytes readWide(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    Bytes bytes;
    if (file == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    uint8_t chunk[65536];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with a count of 0, so the count has to end the loop
    // as well as the return value.
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    CloseHandle(file);
    return bytes;
}

// Another program's handle on a file.
class OtherHandle {
  public:
    // OPEN_EXISTING never creates the file. A failed open does not throw, so callers must ask
    // valid() first, and must read GetLastError before another system call replaces it.
    OtherHandle(const std::string& path, DWORD access, DWORD share)
        : m_handle(CreateFileW(wide(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~OtherHandle() {
        if (valid()) {
            CloseHandle(m_handle);
        }
    }
    // A copy would close the same handle a second time.
    OtherHandle(const OtherHandle&) = delete;
    OtherHandle& operator=(const OtherHandle&) = delete;
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }

  private:
    HANDLE m_handle;
};

// A handle opened with this denies nothing to others, so where an open beside it still fails, the
// cause is the share mode that the other side asked for.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Each test gets its own fixture object and so its own folder. SetUp puts only the input there;
// m_oldOutput is just bytes in memory until a test writes them to m_output.
class WindowsJob : public ::testing::Test {
  protected:
    void SetUp() override {
        // 71683 bytes: more than 64 KiB, and an odd count, so no multiple of any even block size.
        m_plain = testsupport::patternBytes(70 * 1024 + 3);
        writeFile(m_input, m_plain);
    }
    // The old output, untouched, and nothing else beside the input.
    void expectOldOutputKept() {
        EXPECT_EQ(readFile(m_output), m_oldOutput);
        EXPECT_EQ(readFile(m_input), m_plain) << "the input is never written";
        // The whole set of names is compared, so a temporary that the job left behind fails the
        // check just as a missing output does.
        EXPECT_EQ(m_dir.entries(), (std::set<std::string>{"in.bin", "in.bin.enc"}));
    }

    // Must stay declared before m_input and m_output, whose initializers call it.
    TempDir m_dir;
    std::string m_input = m_dir.file("in.bin");
    std::string m_output = m_dir.file("in.bin.enc");
    Bytes m_plain;
    Bytes m_oldOutput = Bytes(100, 0x55);
};

TEST_F(WindowsJob, ASecondOpenerGetsTheSharingViolationText) {
    InputOpenError error;
    InputFile first = InputFile::Open(m_input, error);
    ASSERT_TRUE(first.isOpen());
    EXPECT_TRUE(first.locked());

    // Share modes apply to each handle, not to each process, so the handle in first stands in the
    // way even though the same program opens the file again.
    const CheckResult second = CheckJobRequest("key", m_input);
    EXPECT_EQ(second.verdict, CheckVerdict::InputUnusable);
    // The check names the cause and the path, while the job itself reports one general text for an
    // input it cannot open.
    EXPECT_EQ(second.errorText, "Encountered a sharing violation while accessing " + m_input + ".");
    EXPECT_STREQ(run(m_input).text, "Unable to open Input file!");

    // Others may read the file while the job holds it, lock and all, but
    // not write it.
    OtherHandle reader(m_input, GENERIC_READ, kShareAll);
    ASSERT_TRUE(reader.valid());
    uint8_t head[16] = {};
    DWORD got = 0;
    // Opening alone would not show that reads get through: a lock on a file region takes effect at
    // ReadFile, not at CreateFileW.
    EXPECT_TRUE(ReadFile(reader.get(), head, sizeof head, &got, nullptr));
    EXPECT_EQ(got, sizeof head);
    EXPECT_EQ(std::memcmp(head, m_plain.data(), sizeof head), 0);
    // Both this open and the reader share everything, so the refusal can only come from the handle
    // in first, which does not share writing.
    OtherHandle writer(m_input, GENERIC_WRITE, kShareAll);
    EXPECT_FALSE(writer.valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    first.close();
    // The reader shares everything, so this violation comes from what the probe asks for: it does
    // not accept another handle that is reading the file.
    EXPECT_EQ(ProbeInput(m_input), FileErrorCause::SharingViolation) << "the reader is still there";
}

TEST_F(WindowsJob, AFileThatAnotherProgramHoldsOpenIsRefused) {
    struct Case {
        const char* name;
        DWORD access;
        DWORD share;
    };
    // In all three cases the other handle would let a reader in. The refusal therefore has to come
    // from the job's side, which tolerates neither a writer nor a reader that was there first.
    const Case cases[] = {
        {"writer_sharing_everything", GENERIC_WRITE, kShareAll},
        {"writer_sharing_reads", GENERIC_WRITE, FILE_SHARE_READ},
        {"reader_sharing_everything", GENERIC_READ, kShareAll},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Lives only in this inner block, so that it is closed before the last probe of the
            // round.
            OtherHandle other(m_input, c.access, c.share);
            ASSERT_TRUE(other.valid());
            EXPECT_EQ(ProbeInput(m_input), FileErrorCause::SharingViolation);
            EXPECT_EQ(CheckJobRequest("key", m_input).errorText,
                      "Encountered a sharing violation while accessing " + m_input + ".");
        }
        // The same probe now passes, which also shows that the handle was the only cause of the
        // refusal above.
        EXPECT_EQ(ProbeInput(m_input), FileErrorCause::None) << "the probe holds nothing itself";
    }
}

TEST_F(WindowsJob, WhereLockingFailsTheJobGoesOnUnlocked) {
    testsupport::FaultyInputSystem system;
    // Makes the lock request fail with the given system error while the open itself still
    // succeeds.
    system.lockError = ERROR_NOT_SUPPORTED;
    InputOpenError error;
    InputFile input = InputFile::Open(m_input, error, &system);
    ASSERT_TRUE(input.isOpen());
    // Has to be asked before the move below, which hands the open file over to TransformFile.
    EXPECT_FALSE(input.locked());
    NullProgress progress;
    EXPECT_STREQ(TransformFile(std::move(input), jobDigest(), 1, progress).text, "Data encrypted.");
    EXPECT_EQ(readFile(m_output), encryptedWithJobDigest(m_plain));
}

// An output that another program holds is refused before any work, or, when
// that program comes in during the job, the job fails at the rename: the old
// output stays and no temporary remains.
TEST_F(WindowsJob, AnOutputThatAnotherHandleHoldsIsNeverReplaced) {
    struct Case {
        const char* name;
        DWORD share;
        bool opensDuringTheFlush;
        const char* text;
    };
    // The first two handles are there before the job starts, so it stops at opening the output,
    // even where everything is shared. The third comes in later and leaves out FILE_SHARE_DELETE,
    // without which Windows does not let the file be replaced. That one also shares writing, which
    // its name does not say.
    const Case cases[] = {
        {"before_the_job_sharing_everything", kShareAll, false, "Unable to open Output file!"},
        {"before_the_job_sharing_reads", FILE_SHARE_READ, false, "Unable to open Output file!"},
        {"during_the_flush_sharing_reads", FILE_SHARE_READ | FILE_SHARE_WRITE, true,
         "Unable to write Output file!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew in each round, so that expectOldOutputKept compares against known content.
        writeFile(m_output, m_oldOutput);
        std::unique_ptr<OtherHandle> other;
        // Captures by reference and may run from inside the job, so other and c must outlive the
        // call of run.
        auto openOther = [&] {
            other = std::make_unique<OtherHandle>(m_output, GENERIC_READ, c.share);
        };
        // The options keep only a pointer to this object, so it has to live until the job has
        // ended.
        testsupport::FaultyOutputSystem faults;
        JobOptions options;
        if (c.opensDuringTheFlush) {
            faults.duringFlush = openOther;
            options.outputSystem = &faults;
        } else {
            openOther();
        }
        EXPECT_STREQ(run(m_input, options).text, c.text);
        // Without this the round could pass for the wrong reason: other stays null if the flush
        // hook was never called, and is invalid if the open failed.
        ASSERT_TRUE(other && other->valid());
        // The handle is let go first, so that it has no part in how the files are read back.
        other.reset();
        expectOldOutputKept();
    }
}

TEST_F(WindowsJob, AnOutputThatIsTheInputByItsFileIdIsRefused) {
    struct Case {
        const char* name;
        std::string output;
        // Runs before the job and sets up what the output path will meet; false ends the test.
        std::function<bool()> arrange;
    };
    // The same file as in.bin on a file system that ignores case, though the two path strings
    // differ.
    const std::string upperCase = m_dir.file("IN.BIN");
    // Comparing path strings would catch neither of the first two cases: the hard link has another
    // name and the second path has other letters. The folder is not the input at all, but cannot
    // serve as an output file either.
    const Case cases[] = {
        {"hard_link_to_the_input", m_output,
         [&] { return CreateHardLinkW(wide(m_output).c_str(), wide(m_input).c_str(), nullptr); }},
        {"the_input_in_other_letters", upperCase, [] { return true; }},
        {"folder", m_output, [&] { return CreateDirectoryW(wide(m_output).c_str(), nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.arrange());
        JobOptions options;
        options.outputPath = c.output;
        EXPECT_STREQ(run(m_input, options).text, "Unable to open Output file!");
        EXPECT_EQ(readFile(m_input), m_plain);
        std::set<std::string> expected{"in.bin"};
        // The upper-case case creates nothing, so there the folder must still list in.bin alone,
        // in its first spelling.
        if (c.output == m_output) {
            expected.insert("in.bin.enc");
        }
        EXPECT_EQ(m_dir.entries(), expected);
        // Removes m_output and not c.output, which in the second case is the input itself.
        // Deleting the hard link drops only that name; the input keeps its data. Where nothing was
        // created, the call does nothing.
        std::filesystem::remove_all(m_output);
    }
}

TEST_F(WindowsJob, ProbeMapsWhatWindowsReportsToCauses) {
    std::string deep = m_dir.path().string();
    while (deep.size() < 300) {
        deep += "\\folder";
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + wide(deep)).c_str(), nullptr));
    }
    ASSERT_TRUE(writeWide(L"\\\\?\\" + wide(deep) + L"\\file", m_plain));

    struct Case {
        const char* name;
        std::string path;
        FileErrorCause cause;
    };
    // A missing name in an existing folder is told apart from a missing folder: FileNotFound
    // against BadPath. The embedded NUL needs the explicit length 6, or the string would end after
    // "in". NUL and CON are reserved device names, also behind a folder, and are expected to give
    // the same cause as a folder.
    const Case cases[] = {
        {"regular_file", m_input, FileErrorCause::None},
        {"path_beyond_260_characters", deep + "\\file", FileErrorCause::None},
        {"missing_file", m_dir.file("absent"), FileErrorCause::FileNotFound},
        {"missing_folder", m_dir.file("nowhere\\absent"), FileErrorCause::BadPath},
        {"name_too_long", m_dir.file(std::string(300, 'n')), FileErrorCause::BadPath},
        {"character_no_name_may_hold", m_dir.file("a<b"), FileErrorCause::BadPath},
        {"embedded_nul", std::string("in\0bin", 6), FileErrorCause::BadPath},
        {"folder", m_dir.path().string(), FileErrorCause::AccessDenied},
        {"device_by_name", "NUL", FileErrorCause::AccessDenied},
        {"device_in_a_folder", m_dir.file("CON"), FileErrorCause::AccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProbeInput(c.path), c.cause);
    }
}

// The access list a file has, in the system's own notation; empty when it
// cannot be read.
std::wstring accessListOf(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Points into the block that descriptor owns, so it is never freed by itself.
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return L"";
    }
    wchar_t* text = nullptr;
    std::wstring result;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        // The text is a separate allocation of the system; it is copied before being freed.
        result = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return result;
}

// A new output is an ordinary file (the temporary was hidden), and gets no
// wider access than the input: an input whose access list is its own (here:
// protected, one entry) hands that list on; otherwise the folder's applies.
TEST_F(WindowsJob, ANewOutputIsNoMoreOpenThanTheInput) {
    EXPECT_STREQ(run(m_input).text, "Data encrypted.");
    const DWORD attributes = GetFileAttributesW(wide(m_output).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, 0U);
    const std::wstring inherited = accessListOf(m_output);
    // P marks a protected list, one that takes no entries from the folder above.
    EXPECT_EQ(inherited.find(L"D:P"), std::wstring::npos) << "inherits from its folder";
    // The second run must create its output anew, since the rule under test is about new outputs.
    ASSERT_TRUE(DeleteFileW(wide(m_output).c_str()));

    // In this notation D: starts the access list, P protects it from inheritance, and the single
    // entry allows (A) full file access (FA) to everyone (WD).
    constexpr wchar_t kOwnList[] = L"D:P(A;;FA;;;WD)";
    PSECURITY_DESCRIPTOR own = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnList, SDDL_REVISION_1,
                                                                     &own, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    // Points into own, so own may be freed only after the list has been set on the file.
    PACL ownDacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(own, &present, &ownDacl, &defaulted));
    // The result is kept and checked after LocalFree, because a failing ASSERT returns at once and
    // would leave own allocated. The temporary wide string lives until the call ends, which is as
    // long as its pointer is needed.
    const DWORD set =
        SetNamedSecurityInfoW(wide(m_input).data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, ownDacl, nullptr);
    LocalFree(own);
    ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));
    // The list is read back because the call's success does not prove that the file system stored
    // it.
    if (accessListOf(m_input) != kOwnList) {
        GTEST_SKIP() << "this file system keeps no access lists";
    }
    EXPECT_STREQ(run(m_input).text, "Data encrypted.");
    // The texts are compared whole, so both the protection flag and the single entry must have
    // reached the output.
    EXPECT_EQ(accessListOf(m_output), kOwnList);
}

// Paths of 260 characters and more in every form a user may type; each must
// reach the same file and put its output beside it.
TEST_F(WindowsJob, LongPathsInEveryForm) {
    const std::string root = m_dir.path().string();
    std::string relative = "long";
    // Each round adds 41 characters until root and relative together have at least 320. A single
    // folder name stays at 40, well within what a file system allows for one name, so only the
    // total length is put to the test.
    while (root.size() + relative.size() < 320) {
        relative += "\\" + std::string(40, 'd');
    }
    const std::string absolute = root + "\\" + relative;
    ASSERT_TRUE(std::filesystem::create_directories(L"\\\\?\\" + wide(absolute)));
    ASSERT_TRUE(writeWide(L"\\\\?\\" + wide(absolute) + L"\\in.bin", m_plain));

    std::string forward = absolute + "\\in.bin";
    for (char& c : forward) {
        c = c == '\\' ? '/' : c;
    }
    // The search starts just behind the separator after root, so it finds the end of the folder
    // "long".
    const std::size_t firstFolder = absolute.find('\\', root.size() + 1);
    const std::string withDotDot = absolute.substr(0, firstFolder) + "\\gone\\..\\.\\" +
                                   absolute.substr(firstFolder + 1) + "\\in.bin";
    // The administrative share of the drive; a Wine prefix has it only when
    // its unc folder maps it (the test script does so).
    const std::string unc = "\\\\localhost\\" + root.substr(0, 1) + "$" + absolute.substr(2);
    // Asks for the root folder only, not the long path, so that a fault in handling long paths
    // cannot pass for a missing share.
    const bool uncReachable =
        GetFileAttributesW(
            wide("\\\\localhost\\" + root.substr(0, 1) + "$" + root.substr(2)).c_str()) !=
        INVALID_FILE_ATTRIBUTES;

    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"absolute", absolute + "\\in.bin"},
        {"relative_to_the_current_folder", relative + "\\in.bin"},
        {"with_dot_dot_and_dot", withDotDot},
        {"forward_slashes", forward},
        {"already_verbatim", "\\\\?\\" + absolute + "\\in.bin"},
        {"unc", unc + "\\in.bin"},
    };
    // The current folder belongs to the whole process, so it is saved here and put back at the
    // end, for later tests and so that the temporary folder is not in use when it is removed.
    wchar_t saved[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(wide(root).c_str()));
    // Always the verbatim form, so that reading the result does not depend on the form of path
    // being tried.
    const std::wstring output = L"\\\\?\\" + wide(absolute) + L"\\in.bin.enc";
    // The loop uses only EXPECT checks: an ASSERT would return before the current folder is put
    // back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "unc" && !uncReachable) {
            std::printf("no administrative share here: %s not tried\n", c.path.c_str());
            continue;
        }
        EXPECT_EQ(ProbeInput(c.path), FileErrorCause::None);
        const JobOutcome outcome = run(c.path);
        EXPECT_STREQ(outcome.text, "Data encrypted.") << outcome.cause();
        EXPECT_EQ(readWide(output), encryptedWithJobDigest(m_plain));
        // Clears the way for the next form, whose check could otherwise pass on the output of this
        // one.
        EXPECT_TRUE(DeleteFileW(output.c_str()));
    }
    SetCurrentDirectoryW(saved);
}

// Sizes beyond 32 bits, on a sparse file so that it takes no disk space.
TEST_F(WindowsJob, SizesBeyondThirtyTwoBits) {
    // 4294967496 bytes; a size cut to 32 bits would come out as 200.
    constexpr uint64_t kSize = (uint64_t{1} << 32) + 200;
    const std::string huge = m_dir.file("huge");
    {
        // Opened with share mode 0, so it must be closed before InputFile::Open below, which would
        // otherwise meet a sharing violation.
        const HANDLE file = CreateFileW(wide(huge).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD ignored = 0;
        // The result is not checked: the size set below is the same whether or not the file became
        // sparse.
        DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
        LARGE_INTEGER end{};
        end.QuadPart = static_cast<LONGLONG>(kSize);
        // Moving the pointer past the end changes nothing yet; SetEndOfFile then extends the file
        // to that position without any data being written.
        ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(file));
        CloseHandle(file);
    }
    InputOpenError error;
    InputFile input = InputFile::Open(huge, error);
    ASSERT_TRUE(input.isOpen());
    EXPECT_EQ(input.size(), kSize);
}

// Every byte of Windows-1252 as the system decodes it comes back as the same
// byte, the five positions it leaves unassigned included.
TEST(WindowsKeyEncoding, Windows1252AgreesWithTheSystemOnEveryByte) {
    int passedThrough = 0;
    // Starts at 1, so the zero byte is left out.
    for (int value = 1; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        wchar_t character = 0;
        // Byte 0x80, for example, decodes to U+20AC, which is E2 82 AC in UTF-8, and must be
        // encoded back to the single byte 0x80. One UTF-16 unit takes at most three UTF-8 bytes,
        // so utf8 has room enough.
        ASSERT_EQ(MultiByteToWideChar(1252, MB_ERR_INVALID_CHARS, &byte, 1, &character, 1), 1);
        char utf8[4] = {};
        const int length =
            WideCharToMultiByte(CP_UTF8, 0, &character, 1, utf8, sizeof utf8, nullptr, nullptr);
        ASSERT_GT(length, 0);
        const std::optional<SecretString> encoded =
            EncodeKeyText(std::string_view(utf8, static_cast<std::size_t>(length)));
        ASSERT_TRUE(encoded.has_value()) << "byte " << value;
        EXPECT_EQ(encoded->view(), std::string(1, byte)) << "byte " << value;
        // Counts the bytes from 0x80 to 0x9F that decode to the character of their own number, as
        // 0x81 does to U+0081. The whole condition belongs to the ?: operator, so each byte adds 1
        // or 0.
        passedThrough += value >= 0x80 && value < 0xA0 && character == value ? 1 : 0;
    }
    // Makes sure that the loop really met the unassigned positions, and that the system passes
    // them through instead of replacing them.
    EXPECT_EQ(passedThrough, 5);
}

// The code page names the Linux build takes reach the same code page here;
// digests from sha256sum over the code page's bytes.
TEST(WindowsKeyEncoding, CodePagesByTheirNamesWithoutBestFit) {
    struct Case {
        const char* name;
        const char* keyUtf8;
        const char* codePage;
        const char* digestHex;  // empty: refused
    };
    // Spelled as UTF-8 bytes, so the keys do not depend on the encoding the compiler assumes for
    // this source.
    const char* katakana = "\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89";
    const char* cyrillic = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    const Case cases[] = {
        {"cp932", katakana, "CP932",
         "e0fc7d1daa0c9466f986a815450ef13a19c1c6bc7ce47e87c959e490e7060fe8"},
        // Only the Windows numbers and names are taken, here as on Linux.
        {"shift_jis_is_no_name_taken", katakana, "SHIFT_JIS", ""},
        {"cp1251", cyrillic, "CP1251",
         "103beab85aff4f8b5fbd13298ad26f48d02301d684cce645785f30f07197b310"},
        {"windows_1251_in_small_letters", cyrillic, "windows-1251",
         "103beab85aff4f8b5fbd13298ad26f48d02301d684cce645785f30f07197b310"},
        // A best fit would turn the letter into a plain e.
        {"e_acute_has_no_place_in_cp1251", "\xC3\xA9", "CP1251", ""},
        {"ohm_sign_has_no_place_in_cp1251", "\xE2\x84\xA6", "CP1251", ""},
        {"unknown_name", "abc", "NO-SUCH-CODE-PAGE", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CheckResult result = CheckKeyText(c.keyUtf8, c.codePage);
        // A refused key has no digest to compare, so the round ends here.
        if (std::strlen(c.digestHex) == 0) {
            EXPECT_FALSE(result.passed());
            continue;
        }
        // Has to be an ASSERT, since the next line reads the digest, which is there to compare
        // only after a pass.
        ASSERT_TRUE(result.passed()) << result.errorText;
        EXPECT_EQ(result.digest->bytes, testsupport::fromHex(c.digestHex));
    }
    EXPECT_FALSE(IsKnownCodePage("SHIFT_JIS"));
    EXPECT_FALSE(IsKnownCodePage("CP99999"));
    // Windows knows 65001 as UTF-8, yet it is not taken as a code page for keys: a CP prefix with
    // a number that the system knows is not enough.
    EXPECT_FALSE(IsKnownCodePage("CP65001"));
}

}  // namespace
