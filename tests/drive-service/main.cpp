// The local drive service: an HTTPS server on 127.0.0.1 that behaves like the drive for the tests
// and the demo. Its first lines on standard output are "address 127.0.0.1:<port>", "ca <path>", with
// --broker "mqtt localhost:<port>", "parts 127.0.0.1:<port>" (the TLS part-upload listener, where the
// demo session's upload server and part port are to lead), and "ready"; after that it writes nothing more there.
#include "tests/drive-service/DriveService.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

void usage()
{
    std::cerr << "usage: yv_drive_service --data DIR [--port N] [--cert-name NAME]... [--ca-cert FILE --ca-key FILE]\n"
                 "                        [--host NAME=API]... [--part-upload-port N] [--part-upload-tls-port N]\n"
                 "                        [--watch-stdin] [--broker] [--demo-account FILE]\n";
}

struct Arguments
{
    drivesvc::ServiceOptions options;
    bool watchStdin = false;
};

bool parse(int argc, char** argv, Arguments& arguments)
{
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (flag == "--watch-stdin") {
            arguments.watchStdin = true;
            continue;
        }
        if (flag == "--broker") {
            arguments.options.broker = true;
            continue;
        }
        const char* text = value();
        if (!text)
            return false;
        if (flag == "--data") {
            arguments.options.dataFolder = text;
        } else if (flag == "--port") {
            arguments.options.port = std::atoi(text);
        } else if (flag == "--cert-name") {
            arguments.options.certificateNames.emplace_back(text);
        } else if (flag == "--ca-cert") {
            arguments.options.caCert = text;
        } else if (flag == "--part-upload-port") {
            arguments.options.partUploadPort = std::atoi(text);
        } else if (flag == "--part-upload-tls-port") {
            arguments.options.partUploadTlsPort = std::atoi(text);
        } else if (flag == "--demo-account") {
            arguments.options.demoAccount = text;
        } else if (flag == "--ca-key") {
            arguments.options.caKey = text;
        } else if (flag == "--host") {
            const std::string entry = text;
            const auto equals = entry.find('=');
            if (equals == std::string::npos)
                return false;
            arguments.options.hosts.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
        } else {
            return false;
        }
    }
    return !arguments.options.dataFolder.empty() && arguments.options.caCert.empty() == arguments.options.caKey.empty();
}

} // namespace

int main(int argc, char** argv)
{
    Arguments arguments;
    if (!parse(argc, argv, arguments)) {
        usage();
        return 2;
    }
    // Writes to a peer that went away must fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::unique_ptr<drivesvc::DriveService> service;
    try {
        service = std::make_unique<drivesvc::DriveService>(arguments.options);
    } catch (const std::exception& error) {
        std::cerr << "yv_drive_service: " << error.what() << "\n";
        return 1;
    }

    std::atomic<bool> done{false};
    drivesvc::DriveService* running = service.get();
    std::thread([&stopSignals, running] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        running->stop();
    }).detach();
    if (arguments.watchStdin) {
        // The test that started us holds the other end; when it goes away, so do we.
        std::thread([running] {
            char buffer[256];
            while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
            }
            running->stop();
        }).detach();
    }
    std::thread saver([&done, running] {
        // About once a second; a large store, whose save takes long, is saved less often, so that saving
        // takes at most a tenth of the time however large the store grows. The last save comes at the end.
        auto pause = std::chrono::milliseconds(1000);
        while (!done.load()) {
            for (auto waited = std::chrono::milliseconds(0); waited < pause && !done.load();
                 waited += std::chrono::milliseconds(100))
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const auto began = std::chrono::steady_clock::now();
            running->saveStore();
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
            pause = std::max(std::chrono::milliseconds(1000), 10 * took);
        }
    });

    std::printf("address 127.0.0.1:%d\nca %s\n", service->port(), service->caPath().c_str());
    if (service->brokerPort() != 0)
        std::printf("mqtt localhost:%d\n", service->brokerPort());
    std::printf("parts 127.0.0.1:%d\n", service->partUploadTlsPort());
    std::printf("ready\n");
    std::fflush(stdout);
    const bool served = service->run();
    done = true;
    saver.join();
    service->saveStore();
    std::fflush(nullptr);
    // The watcher threads may still wait in read() or sigwait(); end without unwinding under them.
    _exit(served ? 0 : 1);
}
