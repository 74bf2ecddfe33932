// Prints the CPU time of opening an existing encrypted database as the program does (setKey, which derives
// the key here and gives it raw) beside the passphrase handed to the cipher library's own derivation, and
// the derivation alone beside the crypto library's generic PBKDF2 (the floor of what the cipher library
// spends). Both sides take turns, so that they see the same machine, however busy. Never fails.

#include "app/database/YVDBKeyDerivation.h"
#include "app/database/YVSqlDatabase.h"
#include "bench/support/CpuTime.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using benchsupport::processSeconds;

constexpr int kRounds = 10;
constexpr unsigned kIterations = 64000;
constexpr const char* kPassphrase = "Trumo!846";

// CPU seconds of one call.
double cpuOf(const std::function<bool()>& step, bool& ok)
{
    const double start = processSeconds();
    ok = step() && ok;
    return processSeconds() - start;
}

// Opens the file, keys it one way and reads its schema.
bool openAndRead(const fs::path& path, bool throughSetKey)
{
    YVSqlDatabase db(path.string());
    int64_t count = 0;
    const bool keyed =
        db.open(YVSqlDatabase::OpenMode::ReadWrite) &&
        (throughSetKey ? db.setKey(kPassphrase) : db.execute(fmt::format("PRAGMA key = \"{}\"", kPassphrase)));
    return keyed && db.execute("PRAGMA cipher_page_size = 1024") &&
           db.queryInt("SELECT count(*) FROM sqlite_master", count) && count == 1;
}

void printBeside(const char* what, double ours, double floor)
{
    fmt::print("  {:<36} {:>8.2f} ms {:>8.2f} ms   ({:.1f}x less CPU)\n", what, ours * 1e3 / kRounds,
               floor * 1e3 / kRounds, ours > 0 ? floor / ours : 0.0);
}

} // namespace

int main()
{
    const fs::path folder = fs::temp_directory_path() / fmt::format("yv-key-bench-{}", getpid());
    fs::create_directories(folder);
    const fs::path path = folder / "k.db";
    {
        YVSqlDatabase db(path.string());
        if (!db.open() || !db.setKey(kPassphrase) || !db.execute("PRAGMA cipher_page_size = 1024") ||
            !db.execute("CREATE TABLE t (name TEXT)")) {
            fmt::print("the database could not be made\n");
            return 0;
        }
    }

    const std::array<unsigned char, 16> salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::array<unsigned char, 32> key{};
    bool ok = true;
    double opened = 0;
    double openedFloor = 0;
    double derived = 0;
    double derivedFloor = 0;
    for (int round = 0; round < kRounds; ++round) {
        opened += cpuOf([&] { return openAndRead(path, true); }, ok);
        openedFloor += cpuOf([&] { return openAndRead(path, false); }, ok);
        derived += cpuOf([&] { return YVDBKeyDerivation::pbkdf2HmacSha1(kPassphrase, salt, kIterations, key); }, ok);
        derivedFloor += cpuOf(
            [&] {
                return PKCS5_PBKDF2_HMAC(kPassphrase, static_cast<int>(std::string(kPassphrase).size()), salt.data(),
                                         static_cast<int>(salt.size()), kIterations, EVP_sha1(),
                                         static_cast<int>(key.size()), key.data()) == 1;
            },
            ok);
    }
    fmt::print("CPU per call, mean of {} turns each: ours, then the cipher library's own way\n", kRounds);
    printBeside("open and first read of the database", opened, openedFloor);
    printBeside("key derivation (64,000 iterations)", derived, derivedFloor);
    if (!ok)
        fmt::print("warning: a step failed; the figures do not count\n");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
