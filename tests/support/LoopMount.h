#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace yvtest {

// A small ext4 volume of its own, loop-mounted inside `folder` for the test's life. Needs root and loop
// devices; when either is missing, mounted() is false and why() says what failed, so the test can skip.
class LoopMount
{
public:
    // `options` are the mount options ("loop" and any others, e.g. "loop,noatime").
    explicit LoopMount(const std::filesystem::path& folder, int megabytes = 16, const std::string& options = "loop")
        : image_(folder / "volume.img"), mountPoint_(folder / "volume")
    {
        std::filesystem::create_directories(mountPoint_);
        if (!run({"truncate", "-s", std::to_string(megabytes) + "M", image_.string()}))
            why_ = "cannot create the image file";
        else if (!run({"mkfs.ext4", "-q", "-F", image_.string()}))
            why_ = "mkfs.ext4 failed or is missing";
        else if (!run({"mount", "-o", options, image_.string(), mountPoint_.string()}))
            why_ = "loop mount is not possible here (needs root and a loop device)";
        else
            mounted_ = true;
    }
    ~LoopMount()
    {
        if (mounted_)
            run({"umount", mountPoint_.string()});
    }
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::filesystem::path& path() const { return mountPoint_; }

private:
    // Runs a program with an argument vector (no shell), output discarded, bounded to 60 s.
    static bool run(const std::vector<std::string>& arguments)
    {
        const pid_t pid = ::fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            std::vector<char*> argv;
            for (const auto& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            if (FILE* sink = std::freopen("/dev/null", "w", stdout))
                (void)sink;
            if (FILE* sink = std::freopen("/dev/null", "w", stderr))
                (void)sink;
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::filesystem::path image_;
    std::filesystem::path mountPoint_;
    bool mounted_ = false;
    std::string why_;
};

} // namespace yvtest
