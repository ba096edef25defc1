// The dialog's job across power cuts: the real dialog, offscreen, in a
// process of its own on the power-cut file system, encrypts a file over an
// earlier output (which the dialog replaces without asking). The power goes
// right after each of the job's flushes and at random moments, and the
// process with it; what lasted must be what the dialog's box had said: the
// whole new output where it said "Data encrypted.", else the earlier output
// as it was or the whole new one.
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "child_process.h"
#include "digest_vectors.h"
#include "gui/resource_ids.h"
#include "gui/taviencrypt_dlg.h"
#include "power_cut_mount.h"
#include "reference_cipher.h"
#include "temp_dir.h"

using namespace taviencrypt;

namespace {

constexpr const char kChildInputVariable[] = "DIALOG_POWER_CUT_INPUT";
const std::string kFileSystem = POWER_CUT_FS;  // empty where libfuse3 was missing
constexpr const char kDoneBox[] = "Info: Data encrypted.";

// The child's side: every box's title and text on a line as it is shown,
// then the key, the input and OK, as a user gives them.
int runChild(const char* input) {
    winlayer::SetMessageBoxHook([](QMessageBox& box) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(box.windowTitle()), qPrintable(box.text()));
        std::fflush(stderr);
    });
    CTaviencryptDlg dlg;
    dlg.show();
    QTest::keyClicks(qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_KEY)), QStringLiteral("abc"));
    qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_INPUT))->setText(QString::fromLocal8Bit(input));
    QTest::mouseClick(qobject_cast<QPushButton*>(dlg.GetDlgItem(IDOK)), Qt::LeftButton);
    return 0;
}

using Bytes = std::vector<uint8_t>;

}  // namespace

class DialogPowerCutTest : public QObject {
    Q_OBJECT

    struct Run {
        uint64_t flushes = 0;
        std::chrono::microseconds took{};
        bool done = false;
        bool wentDown = false;
    };

    testsupport::TempDir m_dir;
    const std::string m_disk = m_dir.file("disk");
    const std::string m_mounted = m_dir.file("mounted");
    const Bytes m_plain = testsupport::patternBytes(3 * 1024 * 1024 + 5, 3);
    const Bytes m_earlier = testsupport::patternBytes(5000, 9);
    Bytes m_whole;

    // One run of the dialog's job: cut after that flush (0: none) or after
    // that time, torn with the seed.
    Run runOnce(uint64_t cutAt, std::optional<std::chrono::microseconds> after, uint32_t seed) {
        std::error_code ignored;
        std::filesystem::remove_all(m_disk, ignored);
        std::filesystem::create_directories(m_disk);
        testsupport::writeFile(m_disk + "/report", m_plain);
        testsupport::writeFile(m_disk + "/report.enc", m_earlier);

        Run run;
        testsupport::PowerCutMount mount(kFileSystem, m_disk, m_mounted);
        if (!mount.mounted()) {
            qWarning("cannot mount the power-cut file system");
            return run;
        }
        mount.command("torn " + std::to_string(seed));
        if (cutAt != 0) {
            mount.command("cut-at " + std::to_string(cutAt));
        }
        testsupport::ChildSetup setup;
        const std::string input = m_mounted + "/report";
        setup.inChild = [&input] { setenv(kChildInputVariable, input.c_str(), 1); };
        std::thread cutter;
        if (after) {
            setup.started = [&cutter, &mount, &after](pid_t program) {
                cutter = std::thread([&mount, &after, program] {
                    std::this_thread::sleep_for(*after);
                    kill(program, SIGKILL);
                    mount.command("cut");
                });
            };
        }
        const auto start = std::chrono::steady_clock::now();
        const auto result = testsupport::runProgramWith(
            QCoreApplication::applicationFilePath().toStdString(), {}, "", setup);
        run.took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        if (cutter.joinable()) {
            cutter.join();
        }
        run.flushes = mount.flushes();
        run.wentDown = mount.down();
        mount.unmount();
        run.done = result.err.find(std::string(kDoneBox) + "\n") != std::string::npos;
        if (!run.wentDown && (result.exitCode != 0 || !run.done)) {
            qWarning("a run that was not cut failed (%d): %s", result.exitCode, result.err.c_str());
            run.done = false;
            run.flushes = 0;
        }
        return run;
    }

    // What lasted must be what the box said.
    bool lastedAsSaid(const Run& run, const QString& cut) {
        const Bytes now = testsupport::readFile(m_disk + "/report.enc");
        const bool whole = now == m_whole;
        if (run.done && !whole) {
            qWarning("%s: the box said done, but report.enc holds %zu bytes", qPrintable(cut),
                     now.size());
            return false;
        }
        if (!whole && now != m_earlier) {
            qWarning("%s: report.enc (%zu bytes) is neither the earlier one nor the whole new one",
                     qPrintable(cut), now.size());
            return false;
        }
        return true;
    }

  private slots:
    void initTestCase() {
        const auto digest = testsupport::fromHex(testsupport::kDigestVectors[0].digestHex);
        const auto tavi =
            reference::taviSequence(std::vector<uint8_t>(digest.begin(), digest.end()));
        std::array<uint8_t, 128> iv{};
        std::copy(tavi.begin(), tavi.begin() + 128, iv.begin());
        m_whole = reference::chain(m_plain, iv, true);
    }

    void theDialogsJobAtEveryFlushAndAtMoments() {
        if (const char* why = testsupport::PowerCutMount::Unavailable(kFileSystem)) {
            QSKIP(why);
        }
        const char* given = std::getenv("TAVIENCRYPT_POWER_CUT_SEED");
        const uint32_t seed = given != nullptr
                                  ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10))
                                  : std::random_device{}();
        std::mt19937 random(seed);
        const auto draw = [&random] { return static_cast<uint32_t>(random()); };
        const Run uncut = runOnce(0, std::nullopt, draw());
        QVERIFY(uncut.done);
        QVERIFY(lastedAsSaid(uncut, QStringLiteral("no cut")));
        QVERIFY(uncut.flushes > 0);
        int done = 0;
        int cuts = 0;
        for (uint64_t flush = 1; flush <= uncut.flushes; ++flush, ++cuts) {
            const Run run = runOnce(flush, std::nullopt, draw());
            done += run.done ? 1 : 0;
            QVERIFY2(
                lastedAsSaid(run, QStringLiteral("cut at flush %1, seed %2").arg(flush).arg(seed)),
                "see above");
        }
        std::uniform_int_distribution<int64_t> moment(0, uncut.took.count());
        for (int i = 0; i < 8; ++i, ++cuts) {
            const std::chrono::microseconds after(moment(random));
            const Run run = runOnce(0, after, draw());
            done += run.done ? 1 : 0;
            QVERIFY2(
                lastedAsSaid(
                    run, QStringLiteral("cut after %1 us, seed %2").arg(after.count()).arg(seed)),
                "see above");
        }
        std::printf(
            "the dialog's job over an earlier output: %llu flushes uncut; %d cuts, torn "
            "(seed %u): %d with the box saying done, each whole\n",
            static_cast<unsigned long long>(uncut.flushes), cuts, seed, done);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (const char* input = std::getenv(kChildInputVariable)) {
        _exit(runChild(input));
    }
    DialogPowerCutTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "dialog_power_cut_test.moc"
