// Start-up and the last-resort report, in a process of their own.
#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

struct ProbeRun {
    int exitCode;
    std::string lines;  // stdout, one line per event
};

ProbeRun RunProbe(const QString& mode)
{
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    probe.setProcessEnvironment(env);
    probe.start(STARTUP_PROBE, {mode});
    // EXPECT rather than ASSERT: gtest's fatal macros leave with a plain return, which does not
    // compile in a function that returns a value.
    EXPECT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    return {probe.exitCode(), probe.readAllStandardOutput().toStdString()};
}

}  // namespace

TEST(Startup, RunsTheLoopWithBothWindowsAndEndsWithZero)
{
    const ProbeRun run = RunProbe("ok");
    EXPECT_EQ(run.exitCode, 0);
    // 4B37 is the Modbus CRC of the characters 1 to 9, which the probe works out from the tables
    // made before main.
    EXPECT_EQ(run.lines, "globals made\nmessage loop ran\nmain shown, about hidden\ncrc 4B37\nabout shown\nexit 0\n");
}

TEST(Startup, FailureWhileBuildingTheWindowIsReportedOnceWithoutALoop)
{
    // 3 is QMessageBox::Critical; the title is the program's name.
    const struct {
        const char* mode;
        const char* box;
    } cases[] = {
        {"std", "box|startup_probe|window could not be built|3|no owner"},
        {"other", "box|startup_probe||3|no owner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const ProbeRun run = RunProbe(c.mode);
        EXPECT_EQ(run.exitCode, 0);
        // The probe queues "message loop ran" before its factory throws, so the line's absence
        // shows that no loop ran. Comparing the whole output also rules out a second box.
        EXPECT_EQ(run.lines, "globals made\n" + std::string(c.box) + "\nexit 0\n");
    }
}
