/*
 * Runs a real mosquitto process on a loopback port with TLS and drives it for tests: start, stop,
 * pause, change of login, refused topics, reading its log and publishing messages. The constructor
 * writes the password, ACL and configuration files and only then forks the broker, because the
 * broker reads them at start. Later calls work on that process through signals and by replacing
 * those files, under one mutex that guards its pid and state. Publishing goes over a separate TLS
 * client connection with its own mutex, which is reused until the broker restarts or the
 * connection fails. The HTTP control routes at the end turn requests into these calls and their
 * exceptions into error statuses.
 */
#include "tests/drive-service/MqttBroker.h"

#include "platform/process/ProcessRunner.h"
#include "tests/drive-service/DriveService.h"

#include <mosquitto.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace drivesvc {

namespace {

using Clock = std::chrono::steady_clock;

// The password file, the ACL and the client login all use this name, so they must keep agreeing on
// it.
constexpr const char* kPublisher = "yv-publisher";
constexpr std::chrono::seconds kStartBound{10};
constexpr std::chrono::seconds kStopBound{5};
constexpr std::chrono::seconds kPublishBound{10};

// Gives two lowercase hex digits per byte, high half first: the byte 0xA7 becomes "a7", and 16
// bytes become 32 characters.
std::string randomHex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("no random bytes for the broker's publisher");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : raw) {
        text.push_back(kHex[c >> 4]);
        text.push_back(kHex[c & 0x0F]);
    }
    return text;
}

// Builds the file under a neighbouring name and renames it into place, so a broker reading the
// path at that moment sees the old content or the new, not a part. The temporary name is in the
// same folder, which keeps the rename within one file system.
void writeOwnerOnly(const std::filesystem::path& path, const std::string& content)
{
    const auto temporary = path.string() + ".new";
    {
        // The inner scope closes the stream, and so flushes it, before the mode is set and the
        // file is renamed.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out)
            throw std::runtime_error("cannot write " + temporary);
    }
    ::chmod(temporary.c_str(), 0600);
    std::filesystem::rename(temporary, path);
}

// Binds to port 0, which makes the kernel choose a free port, and reads the choice back with
// getsockname. The socket is closed before returning, so the number is only a proposal; the
// constructor of MqttBroker tries again when the broker cannot take it.
int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("no socket for the broker's port");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    // A failed bind or getsockname leaves the port at 0, so the throw waits until the descriptor
    // is closed.
    if (port == 0)
        throw std::runtime_error("no free port for the broker");
    return port;
}

// Whether the process holds a socket listening on the loopback port. A port that only answers proves
// nothing: the port is picked before the broker binds it, and another program (another test's broker) may
// take it in between, which the broker sees as a failed bind and leaves.
bool listensOn(pid_t pid, int port)
{
    std::ifstream table("/proc/net/tcp");
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
    std::vector<std::string> inodes;
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state, queues, timer, retransmits, uid, timeout, inode;
        // The two queue sizes are joined by a colon and so are the two timer values, so each pair
        // reads as one word and the inode is the tenth.
        fields >> slot >> localAddress >> remoteAddress >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode;
        // State 0A is LISTEN. The text built here has the form of the link target that /proc shows
        // for a socket descriptor, so the two can be compared as strings.
        if (localAddress == local && state == "0A")
            inodes.push_back("socket:[" + inode + "]");
    }
    std::error_code error;
    // The error-code forms keep a process that has just exited from throwing: its folder cannot be
    // opened, the loop does not run and the answer is false. A descriptor closed during the walk
    // is skipped in the same way.
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink(it->path(), linkError).string();
        if (!linkError && std::find(inodes.begin(), inodes.end(), target) != inodes.end())
            return true;
    }
    return false;
}

std::string currentUserName()
{
    if (const passwd* entry = ::getpwuid(::geteuid()))
        return entry->pw_name;
    throw std::runtime_error("cannot name the current user for the broker");
}

// Makes the broker's user name from the session. writeUsers registers it and sessionChanged
// compares it, so both must use this one form.
std::string sessionUser(const SessionSettings& session)
{
    return "pemra." + session.pemraReLoc + "." + session.userIdNo;
}

// The parent-death signal follows the thread that forked, so every broker is started from this one
// thread, which lives as long as the service.
class SpawnThread
{
public:
    SpawnThread() : thread_([this] { loop(); }) {}
    // The loop looks at the queue before it ends, so work already queued is still run before the
    // join returns.
    ~SpawnThread()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Blocks until the work has run on the spawn thread and rethrows what it threw. Because of
    // that wait, the work may capture the caller's local variables by reference, as startLocked
    // does with the child's pid.
    void run(std::function<void()> work)
    {
        std::packaged_task<void()> task(std::move(work));
        auto finished = task.get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        changed_.notify_all();
        finished.get();
    }

private:
    void loop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return done_ || !tasks_.empty(); });
            if (tasks_.empty())
                return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            // The lock is released while the task runs, so run() can queue more work in the
            // meantime.
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::packaged_task<void()>> tasks_;
    bool done_ = false;
    // Declared last so that the mutex, the condition, the queue and the flag exist before the loop
    // starts using them.
    std::thread thread_;
};

// The publisher's connection to the broker, kept from one message to the next: a connect per message
// (TLS handshake and login) would cost more than the message. Used by one caller at a time.
class PublisherConnection
{
public:
    // Connects and logs in before returning, so a constructed object is ready to publish. The null
    // client id lets the library make one, which it allows only with a clean session, and `this`
    // becomes the data pointer handed to the callbacks.
    PublisherConnection(int port, const std::string& secret, const std::filesystem::path& caCert)
        : client_(mosquitto_new(nullptr, true, this), mosquitto_destroy)
    {
        if (!client_)
            throw std::runtime_error("cannot make the publisher");
        auto* mosq = client_.get();
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_username_pw_set(mosq, kPublisher, secret.c_str());
        mosquitto_tls_set(mosq, caCert.c_str(), nullptr, nullptr, nullptr, nullptr);
        mosquitto_connect_callback_set(
            mosq, [](mosquitto*, void* data, int rc) { static_cast<PublisherConnection*>(data)->connectCode_ = rc; });
        mosquitto_publish_callback_set(mosq, [](mosquitto*, void* data, int mid) {
            static_cast<PublisherConnection*>(data)->publishedMid_ = mid;
        });
        // "localhost" is also the name the server certificate is checked against, so the
        // certificate has to carry it.
        const int rc = mosquitto_connect(mosq, "localhost", port, kKeepAliveSeconds);
        if (rc != MOSQ_ERR_SUCCESS)
            throw std::runtime_error(std::string("publisher cannot connect: ") + mosquitto_strerror(rc));
        // A successful mosquitto_connect does not yet mean a login. The broker's answer arrives
        // through the connect callback: -1 means none so far, 0 means accepted, and other codes
        // are refusals.
        if (!turnUntil(Clock::now() + kPublishBound, [&] { return connectCode_ >= 0; }) || connectCode_ != 0)
            throw std::runtime_error("the broker refused the publisher");
    }
    ~PublisherConnection()
    {
        // The extra loop turn gives the library a chance to send the DISCONNECT before the client
        // is destroyed.
        mosquitto_disconnect(client_.get());
        mosquitto_loop(client_.get(), 50, 1);
    }
    // The library holds the address of this object for its callbacks, so a copy would leave them
    // writing to the wrong one.
    PublisherConnection(const PublisherConnection&) = delete;
    PublisherConnection& operator=(const PublisherConnection&) = delete;

    // Returns once the broker acknowledged (QoS 1 and 2) or the message went out (QoS 0).
    void publish(const std::string& topic, const std::string& payload, int qos)
    {
        int mid = 0;
        const int rc = mosquitto_publish(client_.get(), &mid, topic.c_str(), static_cast<int>(payload.size()),
                                         payload.data(), qos, false);
        if (rc != MOSQ_ERR_SUCCESS) {
            lost_ = rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST;
            throw std::runtime_error(std::string("publish failed: ") + mosquitto_strerror(rc));
        }
        // One message is in flight at a time, so comparing the last reported id is enough. The
        // callback stores the id instead of comparing it, so it also works if it runs before
        // mosquitto_publish returns.
        if (!turnUntil(Clock::now() + kPublishBound, [&] { return publishedMid_ == mid; }))
            throw std::runtime_error("the broker did not acknowledge the message");
    }
    // Whether the last failure was the connection's end rather than a broker that did not answer.
    bool lost() const { return lost_; }

private:
    // The callbacks run inside mosquitto_loop, on the calling thread.
    bool turnUntil(Clock::time_point deadline, const std::function<bool()>& done)
    {
        // The condition is tested before each turn, so one already met costs no network wait. A
        // turn may block for up to 50 ms, so the deadline can be overrun by about that much.
        while (!done()) {
            if (Clock::now() >= deadline)
                return false;
            if (mosquitto_loop(client_.get(), 50, 1) != MOSQ_ERR_SUCCESS) {
                lost_ = true;
                return false;
            }
        }
        return true;
    }

    static constexpr int kKeepAliveSeconds = 60;
    // When the constructor throws, the destructor of this class does not run, but this member is
    // already built and still frees the client.
    std::unique_ptr<mosquitto, decltype(&mosquitto_destroy)> client_;
    int connectCode_ = -1;
    int publishedMid_ = -1;
    bool lost_ = false;
};

} // namespace

// `mutex` guards pid, paused, starts and the broker's login. The port, the folder and the TLS
// paths are set only while MqttBroker is constructed, which is why they are read without it later.
struct MqttBroker::Impl
{
    std::filesystem::path folder;
    TlsFiles tls;
    int port = 0;
    std::string publisherSecret;
    std::string brokerUser;
    std::string brokerPassword;

    mutable std::mutex mutex;
    pid_t pid = -1;
    bool paused = false;
    // Counts the broker's starts: a publisher connection made to an earlier run is made again.
    int starts = 0;
    SpawnThread spawner;

    // Taken after `mutex` when both are needed.
    std::mutex publisherMutex;
    std::unique_ptr<PublisherConnection> publisher;
    int publisherStart = 0;

    std::filesystem::path configPath() const { return folder / "mosquitto.conf"; }
    std::filesystem::path logPath() const { return folder / "mosquitto.log"; }
    std::filesystem::path passwordPath() const { return folder / "passwd"; }
    std::filesystem::path aclPath() const { return folder / "acl"; }
    std::filesystem::path deniedPath() const { return folder / "denied-topics"; }

    // The port is part of the text, so the file must be written again after a new port is chosen
    // and before the broker starts.
    void writeConfig() const
    {
        std::string text;
        text += "per_listener_settings false\n";
        text += "listener " + std::to_string(port) + " 127.0.0.1\n";
        text += "cafile " + tls.caCert.string() + "\n";
        text += "certfile " + tls.serverCert.string() + "\n";
        text += "keyfile " + tls.serverKey.string() + "\n";
        text += "tls_version tlsv1.2\n";
        text += "allow_anonymous false\n";
        text += "password_file " + passwordPath().string() + "\n";
        text += "acl_file " + aclPath().string() + "\n";
        text += "plugin " + std::string(YV_BROKER_TOPIC_GUARD_PATH) + "\n";
        text += "plugin_opt_deny_file " + deniedPath().string() + "\n";
        text += "persistence false\n";
        text += "log_dest file " + logPath().string() + "\n";
        for (const char* type : {"error", "warning", "notice", "information", "debug", "subscribe", "unsubscribe"})
            text += std::string("log_type ") + type + "\n";
        text += "connection_messages true\n";
        // A broker started as root otherwise switches to another user, who cannot read these files.
        text += "user " + currentUserName() + "\n";
        writeOwnerOnly(configPath(), text);
    }

    // Registers two accounts: the publisher, which may only write, and the session's user, which
    // may only read. Call it with the mutex held.
    void writeUsers(const SessionSettings& session)
    {
        brokerUser = sessionUser(session);
        brokerPassword = session.qevSes;
        const auto temporary = passwordPath().string() + ".build";
        // A file left by an interrupted run is removed first. The first command then creates the
        // file with -c and the second adds to it; -c on both would drop the publisher's entry.
        std::filesystem::remove(temporary);
        for (const auto& arguments : std::vector<std::vector<std::string>>{
                 {YV_MOSQUITTO_PASSWD_PATH, "-c", "-b", temporary, kPublisher, publisherSecret},
                 {YV_MOSQUITTO_PASSWD_PATH, "-b", temporary, brokerUser, brokerPassword}}) {
            const auto result = platform::runProcess(arguments);
            if (!result.succeeded())
                throw std::runtime_error("mosquitto_passwd failed: " + result.describe());
        }
        ::chmod(temporary.c_str(), 0600);
        std::filesystem::rename(temporary, passwordPath());
        writeOwnerOnly(aclPath(), std::string("user ") + kPublisher + "\ntopic write #\n\nuser " + brokerUser +
                                      "\ntopic read #\n");
    }

    // With the mutex held.
    void startLocked()
    {
        if (pid > 0)
            return;
        pid_t child = -1;
        // Both strings are made before the fork. The child of a threaded process has only the
        // forking thread, so allocating there could wait on a heap lock that nobody will release.
        const std::string program = YV_MOSQUITTO_PATH;
        const std::string config = configPath().string();
        spawner.run([&] {
            const pid_t parent = ::getpid();
            child = ::fork();
            if (child == 0) {
                // The service blocks its stop signals in every thread; the broker must receive them.
                sigset_t none;
                sigemptyset(&none);
                ::sigprocmask(SIG_SETMASK, &none, nullptr);
                ::prctl(PR_SET_PDEATHSIG, SIGTERM);
                // If the service died between the fork and the prctl call, the death signal would
                // never come, so a changed parent ends the child here.
                if (::getppid() != parent)
                    ::_exit(1);
                // Nothing of the service (its listening socket, its connections) stays open in the broker.
                ::close_range(3, ~0U, 0);
                const int devnull = ::open("/dev/null", O_RDWR);
                if (devnull >= 0) {
                    ::dup2(devnull, STDIN_FILENO);
                    ::dup2(devnull, STDOUT_FILENO);
                    ::dup2(devnull, STDERR_FILENO);
                }
                ::execl(program.c_str(), program.c_str(), "-c", config.c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
            }
        });
        if (child < 0)
            throw std::runtime_error(std::string("cannot start the broker: ") + std::strerror(errno));
        pid = child;
        paused = false;
        ++starts;
        const auto deadline = Clock::now() + kStartBound;
        while (!listensOn(pid, port)) {
            int status = 0;
            // The broker leaves by itself when, for example, its port is taken. waitpid has then
            // reaped it, so the pid must be forgotten before anything signals it.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                throw std::runtime_error("the broker ended at start; see " + logPath().string());
            }
            if (Clock::now() > deadline) {
                stopLocked();
                throw std::runtime_error("the broker did not listen in time");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Asks with SIGTERM, waits up to kStopBound and then kills, reaping the child so that no
    // zombie stays. Does nothing when no broker is recorded, so repeated stops are harmless. Needs
    // the mutex held.
    void stopLocked()
    {
        if (pid <= 0)
            return;
        // A stopped process does not act on SIGTERM until it is continued, so a paused broker
        // would otherwise use up the whole wait and be killed.
        if (paused)
            ::kill(pid, SIGCONT);
        ::kill(pid, SIGTERM);
        const auto deadline = Clock::now() + kStopBound;
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Zero means the wait ran out with the child still alive. A negative result also ends the
        // loop, and then there is no child left to kill.
        if (reaped == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        pid = -1;
        paused = false;
    }
};

MqttBroker::MqttBroker(std::filesystem::path dataFolder, TlsFiles tls, const SessionSettings& session)
    : impl_(std::make_unique<Impl>())
{
    impl_->folder = dataFolder / "broker";
    std::filesystem::create_directories(impl_->folder);
    ::chmod(impl_->folder.c_str(), 0700);
    impl_->tls = std::move(tls);
    // The publisher's secret is kept in the data folder and reused by later runs. A missing or
    // empty file leaves the string empty, and a new one is then made and stored.
    const auto secretPath = impl_->folder / "publisher.secret";
    if (std::ifstream in(secretPath); in)
        std::getline(in, impl_->publisherSecret);
    if (impl_->publisherSecret.empty()) {
        impl_->publisherSecret = randomHex(16);
        writeOwnerOnly(secretPath, impl_->publisherSecret + "\n");
    }
    static std::once_flag once;
    // The library must be initialised before the first client is made, and once per process is
    // enough however many brokers there are.
    std::call_once(once, [] { mosquitto_lib_init(); });
    std::lock_guard lock(impl_->mutex);
    impl_->writeUsers(session);
    // A port taken between its choice and the broker's bind ends the broker at start: another port then.
    constexpr int kPortTries = 5;
    // Each try takes a new port and rewrites the configuration. Only errors from startLocked are
    // retried, and the fifth one is passed on; a file that cannot be written ends construction at
    // once.
    for (int attempt = 1;; ++attempt) {
        impl_->port = freeLoopbackPort();
        impl_->writeConfig();
        try {
            impl_->startLocked();
            return;
        } catch (const std::runtime_error&) {
            if (attempt == kPortTries)
                throw;
        }
    }
}

MqttBroker::~MqttBroker()
{
    stop();
}

// Stays the same over stop, start and restart, since control() does not choose a new port, so
// clients can reconnect to the same address.
int MqttBroker::port() const
{
    return impl_->port;
}

nlohmann::json MqttBroker::status() const
{
    std::lock_guard lock(impl_->mutex);
    return {{"port", impl_->port},
            {"pid", impl_->pid > 0 ? impl_->pid : 0},
            {"log", impl_->logPath().string()},
            {"running", impl_->pid > 0},
            {"paused", impl_->paused}};
}

// Returns false for an unknown word, for a pause or resume without a broker, and for a start that
// failed. Starting a running broker or stopping a stopped one counts as success.
bool MqttBroker::control(const std::string& what)
{
    std::lock_guard lock(impl_->mutex);
    try {
        if (what == "stop") {
            impl_->stopLocked();
        } else if (what == "start") {
            impl_->startLocked();
        } else if (what == "restart") {
            impl_->stopLocked();
            impl_->startLocked();
        } else if (what == "pause" || what == "resume") {
            if (impl_->pid <= 0)
                return false;
            ::kill(impl_->pid, what == "pause" ? SIGSTOP : SIGCONT);
            // SIGSTOP leaves the broker's sockets open, so clients see a silent server and not a
            // closed connection. The flag tells stopLocked to continue the process first.
            impl_->paused = what == "pause";
        } else {
            return false;
        }
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}

void MqttBroker::stop()
{
    std::lock_guard lock(impl_->mutex);
    impl_->stopLocked();
}

nlohmann::json MqttBroker::logLines(std::size_t after) const
{
    nlohmann::json lines = nlohmann::json::array();
    std::ifstream in(impl_->logPath());
    std::string line;
    std::size_t count = 0;
    while (std::getline(in, line)) {
        if (++count <= after)
            continue;
        // "1797243715: text" -> "text"
        const auto colon = line.find(": ");
        // The prefix goes only if everything before the first ": " is digits. In the example the
        // colon and the first non-digit are both at position 10, so 12 characters are erased;
        // "Error: x" has its first non-digit at 0 and stays whole.
        if (colon != std::string::npos && colon > 0 && line.find_first_not_of("0123456789") == colon)
            line.erase(0, colon + 2);
        lines.push_back(line);
    }
    return {{"lines", lines}, {"count", count}};
}

// SIGHUP makes mosquitto read its password and ACL files again without dropping its listener. A
// stopped broker needs no signal because it reads them at its next start, and an unchanged login
// returns before mosquitto_passwd is run.
void MqttBroker::sessionChanged(const SessionSettings& session)
{
    std::lock_guard lock(impl_->mutex);
    if (sessionUser(session) == impl_->brokerUser && session.qevSes == impl_->brokerPassword)
        return;
    impl_->writeUsers(session);
    if (impl_->pid > 0)
        ::kill(impl_->pid, SIGHUP);
}

// Replaces the whole list, one topic per line, so an empty list clears it. A line break inside a
// topic would turn it into two entries; every topic is checked before the file is touched, so a
// bad one leaves the old list in place.
void MqttBroker::denyTopics(const std::vector<std::string>& topics)
{
    std::string text;
    for (const auto& topic : topics) {
        if (topic.empty() || topic.find_first_of("\r\n") != std::string::npos)
            throw std::invalid_argument("a refused topic is one line of text");
        text += topic + "\n";
    }
    std::lock_guard lock(impl_->mutex);
    writeOwnerOnly(impl_->deniedPath(), text);
}

void MqttBroker::publish(const std::string& topic, const std::string& payload, int qos)
{
    // The broker's mutex is held only to copy the counter. Sending may wait out kPublishBound on a
    // paused broker, and control() must be able to resume it meanwhile.
    int starts = 0;
    {
        std::lock_guard lock(impl_->mutex);
        starts = impl_->starts;
    }
    std::lock_guard lock(impl_->publisherMutex);
    if (impl_->publisher && impl_->publisherStart != starts)
        impl_->publisher.reset();
    // A kept connection may have been closed by the broker meanwhile (idle or restarted): the message then
    // goes once more over a new connection. A broker that does not answer is not asked twice.
    const bool kept = impl_->publisher != nullptr;
    try {
        if (!impl_->publisher) {
            impl_->publisher =
                std::make_unique<PublisherConnection>(impl_->port, impl_->publisherSecret, impl_->tls.caCert);
            // The number was read before connecting, so a restart in between errs towards
            // reconnecting: a connection to run 4 marked as 3 is replaced at the next message.
            impl_->publisherStart = starts;
        }
        impl_->publisher->publish(topic, payload, qos);
        return;
    } catch (const std::runtime_error&) {
        // If making the connection threw, there is no publisher and `lost` is false, so the error
        // goes straight to the caller. The second attempt needs both a reused connection and a
        // broken one.
        const bool lost = impl_->publisher && impl_->publisher->lost();
        impl_->publisher.reset();
        if (!kept || !lost)
            throw;
    }
    impl_->publisher = std::make_unique<PublisherConnection>(impl_->port, impl_->publisherSecret, impl_->tls.caCert);
    impl_->publisherStart = starts;
    try {
        impl_->publisher->publish(topic, payload, qos);
    } catch (const std::runtime_error&) {
        impl_->publisher.reset();
        throw;
    }
}

// The handlers keep a reference to the broker, so it must outlive the route table's use of them.
void addBrokerRoutes(RouteTable& routes, MqttBroker& broker)
{
    auto bodyOf = [](const ApiRequest& request) {
        // An empty body counts as an empty object, so a missing command reaches control() as ""
        // and is answered with 409, while malformed JSON throws and is answered with 400.
        return request.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(request.body);
    };
    auto failed = [](const std::string& message, int status) { return ApiAnswer::json({{"error", message}}, status); };
    routes.add(Api::Control, "GET", "/_control/broker",
               [&broker](const ApiRequest&) { return ApiAnswer::json(broker.status()); });
    routes.add(Api::Control, "POST", "/_control/broker", [&broker, bodyOf, failed](const ApiRequest& request) {
        try {
            const std::string what = bodyOf(request).value("do", "");
            if (!broker.control(what))
                return failed("cannot " + what + " the broker", 409);
            return ApiAnswer::json(broker.status());
        } catch (const std::exception& error) {
            return failed(error.what(), 400);
        }
    });
    routes.add(Api::Control, "POST", "/_control/broker/deny", [&broker, bodyOf, failed](const ApiRequest& request) {
        try {
            const auto body = bodyOf(request);
            std::vector<std::string> topics;
            for (const auto& topic : body.at("topics"))
                topics.push_back(topic.get<std::string>());
            broker.denyTopics(topics);
            return ApiAnswer::json({{"topics", topics}});
        } catch (const std::exception& error) {
            return failed(error.what(), 400);
        }
    });
    routes.add(Api::Control, "GET", "/_control/broker/log", [&broker](const ApiRequest& request) {
        // Text that is not a number converts to 0, which returns the whole log.
        const auto after = request.paramOr("after", "0");
        return ApiAnswer::json(broker.logLines(static_cast<std::size_t>(std::strtoull(after.c_str(), nullptr, 10))));
    });
    routes.add(Api::Control, "POST", "/_control/push", [&broker, bodyOf, failed](const ApiRequest& request) {
        // Parsing has its own try block so that a bad request gives 400, while a failure to
        // deliver gives 502.
        nlohmann::json body;
        try {
            body = bodyOf(request);
        } catch (const std::exception& error) {
            return failed(error.what(), 400);
        }
        // contains() is false for anything but an object, so a body that is an array or a plain
        // value is refused here before it is indexed by key.
        if (!body.contains("topic") || !body["topic"].is_string() || !body.contains("payload"))
            return failed("a push needs a topic and a payload", 400);
        const auto& payload = body["payload"];
        try {
            // A string payload is sent without its JSON quotes; other values are sent as compact
            // JSON text, so an object with a = 1 goes out as {"a":1}.
            broker.publish(body["topic"].get<std::string>(),
                           payload.is_string() ? payload.get<std::string>() : payload.dump(), body.value("qos", 1));
        } catch (const std::exception& error) {
            return failed(error.what(), 502);
        }
        return ApiAnswer::json({{"code", 0}});
    });
}

} // namespace drivesvc
