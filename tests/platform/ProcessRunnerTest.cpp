/*
 * Starts small real programs through runProcess and startDetached and compares the returned
 * ProcessResult or helper state with what each command must give. The cases cover normal ends,
 * failed starts, oversized output, time-outs, leftover background children, the working directory
 * and inherited signal state. Time bounds are set far from the expected duration, so a slow
 * machine passes while a runner that waits for the wrong thing fails.
 */
#include "platform/process/ProcessRunner.h"
#include "platform/process/DetachedProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

using namespace platform;
using namespace std::chrono_literals;
using End = ProcessResult::End;

namespace {

// One command with the result it must give. A signalled run carries exitStatus -1, and an exited
// run carries signal 0.
struct EndCase
{
    const char* name;
    std::vector<std::string> arguments;
    End end;
    int exitStatus;
    int signal;
    std::string output;
};

} // namespace

TEST(ProcessRunner, JudgesEachRunByHowItEndedAndKeepsItsOutput)
{
    // The printf row runs without a shell, so "$HOME" and ";rm" come back literally; printf reuses
    // "%s|" for each of its three arguments. The cat row ends only if its input is at end of file.
    const std::vector<EndCase> cases = {
        {"success with output", {"/bin/sh", "-c", "printf 'hello\\nworld'"}, End::Exited, 0, 0, "hello\nworld"},
        {"found in PATH", {"printf", "%s|", "a b", "$HOME", ";rm"}, End::Exited, 0, 0, "a b|$HOME|;rm|"},
        {"failure status", {"/bin/sh", "-c", "echo partial; exit 3"}, End::Exited, 3, 0, "partial\n"},
        {"standard input is empty", {"cat"}, End::Exited, 0, 0, ""},
        {"ended by a signal", {"/bin/sh", "-c", "kill -TERM $$"}, End::Signalled, -1, SIGTERM, ""},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult result = runProcess(c.arguments);
        EXPECT_EQ(result.end, c.end) << result.describe();
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(result.signal, c.signal);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.succeeded(), c.end == End::Exited && c.exitStatus == 0);
    }
}

TEST(ProcessRunner, AMissingProgramIsReportedAsNotStarted)
{
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"/nonexistent/yv-no-such-program"}, {"yv-no-such-program-in-path"}, {}, {""}}) {
        ProcessResult result = runProcess(arguments);
        EXPECT_EQ(result.end, End::NotStarted);
        EXPECT_NE(result.startError, 0);
        EXPECT_FALSE(result.succeeded());
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(result.describe().rfind("cannot start: ", 0), 0u) << result.describe();
    }
    EXPECT_EQ(runProcess({"/nonexistent/yv-no-such-program"}).startError, ENOENT);
}

TEST(ProcessRunner, OutputLargerThanThePipeBufferIsReadWholeOrCutAtTheLimit)
{
    // Three million bytes far exceed a pipe's buffer, so head can finish only if its output is
    // read while it runs.
    ProcessResult whole = runProcess({"head", "-c", "3000000", "/dev/zero"});
    EXPECT_TRUE(whole.succeeded()) << whole.describe();
    EXPECT_EQ(whole.output.size(), 3'000'000u);
    EXPECT_FALSE(whole.outputTruncated);

    ProcessOptions limited;
    limited.outputLimit = 1000;
    ProcessResult cut = runProcess({"head", "-c", "3000000", "/dev/zero"}, limited);
    EXPECT_TRUE(cut.succeeded()) << "the program must not block on a full pipe: " << cut.describe();
    EXPECT_EQ(cut.output.size(), 1000u);
    EXPECT_TRUE(cut.outputTruncated);
}

TEST(ProcessRunner, AProgramStillRunningAtTheTimeOutIsKilledWithWhatItStarted)
{
    ProcessOptions options;
    options.timeout = 200ms;
    const auto start = std::chrono::steady_clock::now();
    // The shell is blocked in wait when the 200 ms pass, so both it and its sleep are alive at the
    // time-out.
    ProcessResult result = runProcess({"/bin/sh", "-c", "sleep 60 & echo started; wait"}, options);
    EXPECT_EQ(result.end, End::TimedOut);
    EXPECT_EQ(result.output, "started\n");
    EXPECT_FALSE(result.succeeded());
    // The background sleep held the output pipe too: killing only the shell would have kept us reading.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(ProcessRunner, AnEndedProgramIsNotWaitedForBecauseSomethingItLeftHoldsItsOutput)
{
    ProcessOptions options;
    // Longer than the 30 s sleep, so a runner that waits for the pipe to close fails the 20 s
    // bound below instead of timing out.
    options.timeout = 60s;
    const auto start = std::chrono::steady_clock::now();
    ProcessResult result = runProcess({"/bin/sh", "-c", "sleep 30 & echo $!"}, options);
    ASSERT_TRUE(result.succeeded()) << result.describe();
    // stoi throws on empty text, so stop here first. The text is the sleep's process id, used to
    // end it.
    ASSERT_FALSE(result.output.empty());
    ::kill(std::stoi(result.output), SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(ProcessRunner, RunsInTheGivenWorkingDirectory)
{
    yvtest::TempDir dir;
    ProcessOptions options;
    options.workingDirectory = dir.path();
    ProcessResult result = runProcess({"pwd", "-P"}, options);
    ASSERT_TRUE(result.succeeded()) << result.describe();
    // pwd -P prints the path with symbolic links resolved, hence the canonical form.
    EXPECT_EQ(result.output, std::filesystem::canonical(dir.path()).string() + "\n");

    options.workingDirectory = dir / "missing";
    EXPECT_EQ(runProcess({"pwd"}, options).end, End::NotStarted);
}

// A program that blocks its stop signals for a signal thread and ignores SIGPIPE still starts its helpers with
// the signal state of a shell's child: SIGTERM ends the helper.
TEST(DetachedProcess, TheHelperEndsOnSigtermWhateverTheCallerBlocked)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigset_t before;
    // A child inherits both the blocked mask and an ignored SIGPIPE across exec. Both are restored
    // before the next assertion, so a failure cannot leave them changed for later tests.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stop, &before), 0);
    const auto pipeBefore = std::signal(SIGPIPE, SIG_IGN);
    const DetachedStart helper = startDetached({"/bin/sleep", "60"});
    std::signal(SIGPIPE, pipeBefore);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(helper.started()) << helper.error;

    ASSERT_EQ(::kill(helper.pid, SIGTERM), 0);
    // Reaped by the start's own waiter once it ended: the process id is gone.
    bool ended = false;
    // Signal 0 only asks whether the process exists, and an unreaped one still does. 100 steps of
    // 50 ms allow about 5 s.
    for (int step = 0; step < 100 && !ended; ++step) {
        ended = ::kill(helper.pid, 0) != 0;
        if (!ended)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(ended) << "the helper did not end on SIGTERM";
    if (!ended)
        ::kill(helper.pid, SIGKILL);
}
