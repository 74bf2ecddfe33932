// The page crypto computed in place of the cipher library's: the same bytes as the crypto library gives, and
// files that the library's own crypto (its command-line shell, another process) reads and writes alike.

#include "app/database/YVDBPageCrypto.h"
#include "app/database/YVSqlDatabase.h"
#include "platform/process/ProcessRunner.h"
#include "tests/database/DatabaseTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace dbtest;

namespace {

std::vector<unsigned char> randomBytes(size_t size)
{
    std::vector<unsigned char> bytes(size);
    if (size > 0)
        EXPECT_EQ(RAND_bytes(bytes.data(), int(size)), 1);
    return bytes;
}

std::vector<unsigned char> libraryHmac(const std::vector<unsigned char>& key, const std::vector<unsigned char>& first,
                                       const std::vector<unsigned char>& second)
{
    std::vector<unsigned char> message = first;
    message.insert(message.end(), second.begin(), second.end());
    std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), int(key.size()), message.data(), message.size(), out.data(), &length);
    out.resize(length);
    return out;
}

std::vector<unsigned char> libraryAes(int mode, const std::vector<unsigned char>& key,
                                      const std::vector<unsigned char>& iv, const std::vector<unsigned char>& in)
{
    std::vector<unsigned char> out(in.size() + 16);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    int last = 0;
    EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), mode);
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_CipherUpdate(context, out.data(), &written, in.data(), int(in.size()));
    EVP_CipherFinal_ex(context, out.data() + written, &last);
    EVP_CIPHER_CTX_free(context);
    out.resize(size_t(written + last));
    return out;
}

// The library's own shell on `path`, keyed as the program keys a new file: what the statements print.
std::string shell(const fs::path& path, const std::string& statements)
{
    const auto result = platform::runProcess(
        {"sqlcipher", path.string(),
         std::string("PRAGMA key = '") + kKey + "'; PRAGMA cipher_page_size = 1024; " + statements});
    EXPECT_TRUE(result.succeeded()) << statements;
    return result.output;
}

std::unique_ptr<YVSqlDatabase> keyed(const fs::path& path)
{
    auto db = std::make_unique<YVSqlDatabase>(path.string());
    EXPECT_TRUE(db->open());
    EXPECT_TRUE(db->setKey(kKey));
    EXPECT_TRUE(db->execute("PRAGMA cipher_page_size = 1024"));
    return db;
}

} // namespace

// Page-sized and odd inputs, keys of every length the HMAC treats apart (shorter than a block, a block,
// longer), and keys taking turns on one thread, as two databases' pages do.
TEST(YVDBPageCryptoTest, SameBytesAsTheCryptoLibrary)
{
    const std::vector<std::vector<unsigned char>> keys = {randomBytes(32), randomBytes(32),  randomBytes(64),
                                                          randomBytes(16), randomBytes(100), randomBytes(0)};
    for (const size_t size : {size_t(0), size_t(4), size_t(1024 - 48 + 16), size_t(4096 - 48 + 16), size_t(777)}) {
        for (int round = 0; round < 2; ++round) {
            for (const auto& key : keys) {
                const auto first = randomBytes(size);
                const auto second = randomBytes(4);
                std::array<unsigned char, 20> mac{};
                YVDBPageCrypto::hmacSha1(key, first, second, mac.data());
                EXPECT_EQ(std::vector<unsigned char>(mac.begin(), mac.end()), libraryHmac(key, first, second))
                    << "key " << key.size() << " bytes, message " << size;
            }
        }
    }
    const auto key = randomBytes(32);
    const auto iv = randomBytes(16);
    for (const size_t size : {size_t(0), size_t(16), size_t(1024 - 48), size_t(4096 - 48)}) {
        const auto plain = randomBytes(size);
        std::vector<unsigned char> sealed(size);
        ASSERT_TRUE(YVDBPageCrypto::aes256Cbc(1, std::span<const unsigned char, 32>(key.data(), 32),
                                              std::span<const unsigned char, 16>(iv.data(), 16), plain, sealed.data()));
        EXPECT_EQ(sealed, libraryAes(1, key, iv, plain)) << size;
        std::vector<unsigned char> opened(size);
        ASSERT_TRUE(YVDBPageCrypto::aes256Cbc(0, std::span<const unsigned char, 32>(key.data(), 32),
                                              std::span<const unsigned char, 16>(iv.data(), 16), sealed,
                                              opened.data()));
        EXPECT_EQ(opened, plain) << size;
    }
    // Not whole blocks: left to the library, which pads nothing either.
    const auto odd = randomBytes(20);
    std::vector<unsigned char> out(32);
    EXPECT_FALSE(YVDBPageCrypto::aes256Cbc(1, std::span<const unsigned char, 32>(key.data(), 32),
                                           std::span<const unsigned char, 16>(iv.data(), 16), odd, out.data()));
}

// A file written here is read by the library's own crypto in another process, and what that process adds
// is read here; a page changed on disk is refused, not read as other data.
TEST(YVDBPageCryptoTest, FilesReadAndWrittenAlikeByTheLibrarysOwnCrypto)
{
    ASSERT_TRUE(YVDBPageCrypto::install());
    yvtest::TempDir dir{"yvpagecrypto"};
    const fs::path path = dir / "p.db";
    const std::string name(120, 'n');
    {
        auto db = keyed(path);
        ASSERT_TRUE(db->execute("PRAGMA journal_mode = WAL"));
        ASSERT_TRUE(db->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)"));
        ASSERT_TRUE(db->execute("BEGIN"));
        for (int i = 0; i < 400; ++i)
            ASSERT_TRUE(db->execute("INSERT INTO t (name) VALUES ('" + name + std::to_string(i) + "')"));
        ASSERT_TRUE(db->execute("COMMIT"));
    }
    EXPECT_EQ(shell(path, "SELECT count(*), sum(length(name)) FROM t;"),
              "400|" + std::to_string(400 * 120 + 1090) + "\n");
    shell(path, "INSERT INTO t (name) SELECT name || 'x' FROM t WHERE id <= 100;");
    {
        auto db = keyed(path);
        int64_t count = 0;
        ASSERT_TRUE(db->queryInt("SELECT count(*) FROM t WHERE name LIKE '%x'", count)) << db->lastErrorMessage();
        EXPECT_EQ(count, 100);
        std::string check;
        ASSERT_TRUE(db->queryText("PRAGMA integrity_check", check));
        EXPECT_EQ(check, "ok");
    }
    // One byte of a page deep in the file.
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(1024 * 20 + 100);
        char byte = 0;
        file.read(&byte, 1);
        file.seekp(1024 * 20 + 100);
        byte = char(byte ^ 0x01);
        file.write(&byte, 1);
    }
    auto db = keyed(path);
    int64_t total = 0;
    EXPECT_FALSE(db->queryInt("SELECT sum(length(name)) FROM t", total)) << total;
}
