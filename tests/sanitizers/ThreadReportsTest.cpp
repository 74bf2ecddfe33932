// The thread-checked build's report filter, run for real: each case plants a race (or a hand-over inside Qt)
// in a child run of this program and reads what the checker printed there.
#if defined(__SANITIZE_THREAD__)

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

// Plain (not atomic) on purpose: the planted races write it from two threads.
int planted = 0;

constexpr const char* kCaseVariable = "YV_PLANTED_RACE_CASE";

struct Application
{
    int argc = 1;
    char name[8] = "planted";
    char* argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
};

void timerCallbackAndThreadWriteOneInt()
{
    Application app;
    std::thread other([] { planted = 1; });
    QTimer::singleShot(0, [] {
        planted = 2;
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    other.join();
}

void queuedCallAndThreadWriteOneInt()
{
    Application app;
    std::thread other([] { planted = 1; });
    QMetaObject::invokeMethod(
        &app.application,
        [] {
            planted = 2;
            QCoreApplication::quit();
        },
        Qt::QueuedConnection);
    QCoreApplication::exec();
    other.join();
}

void twoThreadsReadIntoOneBufferThroughQt()
{
    // Qt's buffer device copies with the intercepted memcpy: both accesses are Qt's, into memory of ours.
    static char shared[64];
    const QByteArray source(64, 'q');
    const auto readInto = [&source] {
        QBuffer buffer;
        buffer.setData(source);
        buffer.open(QIODevice::ReadOnly);
        buffer.read(shared, sizeof shared);
    };
    std::thread other(readInto);
    readInto();
    other.join();
}

void twoThreadsPostToOneReceiver()
{
    // Qt's list of posted events grows under Qt's own lock, which the checker cannot see.
    Application app;
    const auto postMany = [&app] {
        for (int i = 0; i < 3000; ++i)
            QCoreApplication::postEvent(&app.application, std::make_unique<QEvent>(QEvent::User).release());
    };
    std::thread other(postMany);
    postMany();
    other.join();
    QCoreApplication::processEvents();
}

const std::map<std::string, void (*)()> plantedCases = {
    {"TimerCallbackAndThreadWriteOneInt", timerCallbackAndThreadWriteOneInt},
    {"QueuedCallAndThreadWriteOneInt", queuedCallAndThreadWriteOneInt},
    {"TwoThreadsReadIntoOneBufferThroughQt", twoThreadsReadIntoOneBufferThroughQt},
    {"TwoThreadsPostToOneReceiver", twoThreadsPostToOneReceiver},
};

std::string childOutput(const std::string& childCase)
{
    // The child runs this same test, which then plays the case named in its environment.
    const std::string command = std::string(kCaseVariable) + "=" + childCase + " '/proc/" + std::to_string(::getpid()) +
                                "/exe' --gtest_filter='ThreadReports.*' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string output;
    std::array<char, 4096> chunk{};
    while (pipe && std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe.get()) != nullptr)
        output += chunk.data();
    return output;
}

TEST(ThreadReports, RacesOfOursReachedThroughQtAreReportedAndQtsOwnHandOversAreNot)
{
    if (const char* plantedCase = std::getenv(kCaseVariable)) {
        plantedCases.at(plantedCase)();
        std::puts("planted case ran");
        return;
    }
    const struct
    {
        const char* childCase;
        bool reported;
    } cases[] = {
        {"TimerCallbackAndThreadWriteOneInt", true},
        {"QueuedCallAndThreadWriteOneInt", true},
        {"TwoThreadsReadIntoOneBufferThroughQt", true},
        {"TwoThreadsPostToOneReceiver", false},
    };
    for (const auto& c : cases) {
        const std::string output = childOutput(c.childCase);
        // A case that reports ends at the report (halt_on_error); one that does not runs to its end.
        EXPECT_EQ(output.find("planted case ran") == std::string::npos, c.reported) << c.childCase << "\n" << output;
        EXPECT_EQ(output.find("WARNING: ThreadSanitizer") != std::string::npos, c.reported) << c.childCase << "\n"
                                                                                            << output;
    }
}

} // namespace

#endif
