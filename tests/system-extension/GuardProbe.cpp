// The other process of the guard tests: opens and reads files. Copied to two places, it is once an
// allowed program and once not.
//   [--uid N] open PATH             "ok" or the errno name
//   [--uid N] opens PATH COUNT      COUNT opens; "ok <n>" with the number that succeeded
//   read-held PATH                  opens, says "opened", reads after a line on stdin: "ok" or errno name
//   [--uid N] rename FROM TO        "ok" or the errno name; likewise unlink PATH, rmdir PATH, mkdir PATH

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string errnoName(int error)
{
    switch (error) {
    case EPERM:
        return "EPERM";
    case EACCES:
        return "EACCES";
    case ENOENT:
        return "ENOENT";
    default:
        return "errno " + std::to_string(error);
    }
}

std::string openOnce(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errnoName(errno);
    ::close(fd);
    return "ok";
}

int say(const std::string& line)
{
    std::cout << line << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--uid") == 0) {
        const uid_t uid = static_cast<uid_t>(std::atoi(argv[2]));
        if (::setgid(uid) != 0 || ::setuid(uid) != 0)
            return say("cannot change uid");
        first = 3;
    }
    const std::string role = argc > first ? argv[first] : "";
    const int left = argc - first - 1;
    char** args = argv + first + 1;
    if (role == "open" && left == 1)
        return say(openOnce(args[0]));
    if (role == "opens" && left == 2) {
        const int count = std::atoi(args[1]);
        int ok = 0;
        for (int i = 0; i < count; ++i)
            ok += openOnce(args[0]) == "ok" ? 1 : 0;
        return say("ok " + std::to_string(ok));
    }
    // The guard names the program behind a reported operation from its process, so the probe outlives
    // its operation for a moment.
    const auto result = [](int rc) {
        const std::string answer = rc == 0 ? std::string("ok") : errnoName(errno);
        say(answer);
        ::usleep(150 * 1000);
        return answer;
    };
    if (role == "rename" && left == 2)
        return result(::rename(args[0], args[1])) == "ok" ? 0 : 1;
    if (role == "unlink" && left == 1)
        return result(::unlink(args[0])) == "ok" ? 0 : 1;
    if (role == "rmdir" && left == 1)
        return result(::rmdir(args[0])) == "ok" ? 0 : 1;
    if (role == "mkdir" && left == 1)
        return result(::mkdir(args[0], 0755)) == "ok" ? 0 : 1;
    if (role == "read-held" && left == 1) {
        const int fd = ::open(args[0], O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return say(errnoName(errno));
        say("opened");
        std::string line;
        std::getline(std::cin, line);
        char byte = 0;
        const ssize_t read = ::pread(fd, &byte, 1, 0);
        return say(read >= 0 ? "ok" : errnoName(errno));
    }
    std::cerr << "unknown role\n";
    return 2;
}
