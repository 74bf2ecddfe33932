// The database key derivation against the published PBKDF2-HMAC-SHA1 vectors and the crypto library's own
// generic derivation.

#include "app/database/YVDBKeyDerivation.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The view carries its length, so NUL bytes inside the text are copied and do not end it.
Bytes bytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Writes the high half of each byte first and always two digits, so 0x0c becomes "0c" and the
// result can be compared with the published strings.
std::string hexOf(const Bytes& bytes)
{
    constexpr const char* kDigits = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

using Compression = YVDBKeyDerivation::Compression;

Bytes derive(std::string_view passphrase, const Bytes& salt, unsigned iterations, size_t length,
             Compression compression = Compression::Fastest)
{
    // The buffer starts as 0xee, so bytes that the derivation leaves unwritten show up as a
    // mismatch. Its size tells the function how many bytes to derive.
    Bytes key(length, 0xee);
    EXPECT_TRUE(YVDBKeyDerivation::pbkdf2HmacSha1(passphrase, salt, iterations, key, compression));
    return key;
}

const char* nameOf(Compression compression)
{
    return compression == Compression::Fastest ? "fastest" : "portable";
}

Bytes referenceDerive(std::string_view passphrase, const Bytes& salt, unsigned iterations, size_t length)
{
    Bytes key(length);
    // OpenSSL returns 1 on success; anything else would make the reference itself worthless, so it
    // fails the test.
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt.data(),
                                static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha1(),
                                static_cast<int>(length), key.data()),
              1);
    return key;
}

// Bytes 0, 1, 2, ... 255, 0, ...: every byte value, NUL among them.
std::string everyByte(size_t length)
{
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(i & 0xff);
    return text;
}

} // namespace

// RFC 6070 (all but its 16,777,216-iteration case, which is the same loop for longer).
TEST(DBKeyDerivation, PublishedVectors)
{
    struct Case
    {
        std::string passphrase;
        std::string salt;
        unsigned iterations;
        size_t length;
        std::string expected;
    };
    // The last case gives explicit lengths, 9 and 5, because a plain literal would end at its NUL.
    // The 25-byte case needs one whole 20-byte block and 5 bytes of a second.
    const std::vector<Case> cases = {
        {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto compression : {Compression::Fastest, Compression::Portable})
        for (const auto& c : cases)
            EXPECT_EQ(hexOf(derive(c.passphrase, bytesOf(c.salt), c.iterations, c.length, compression)), c.expected)
                << c.passphrase << " / " << c.iterations << ", " << nameOf(compression);
}

// Passphrases around the block length (over 64 bytes HMAC hashes the passphrase first), empty and long salts,
// key lengths within, at and across the 20-byte blocks (two are derived at once), and the iteration count
// of the database's cipher; with the processor's SHA extensions (where it has them) and without.
TEST(DBKeyDerivation, MatchesTheGenericDerivation)
{
    // The test goes on without the extensions, but then both rounds check the same code; the
    // message makes that visible in the output.
    if (!YVDBKeyDerivation::usesShaExtensions())
        std::cout << "this processor has no SHA extensions: both ways take the portable compression\n";
    // The last entry has 67 characters and looks like a raw key literal, yet it must be derived
    // like any other passphrase; being over 64 bytes, it is hashed first.
    const std::vector<std::string> passphrases = {
        "",
        "Trumo!846",
        everyByte(63),
        everyByte(64),
        everyByte(65),
        std::string(200, 'p'),
        "x'0011223344556677889900112233445566778899001122334455667788990011'"};
    const std::vector<Bytes> salts = {{}, bytesOf(everyByte(16)), bytesOf(std::string(100, 's'))};
    // One iteration is the edge where the first HMAC result is already the block and nothing is
    // folded into it.
    const std::vector<unsigned> iterationCounts = {1, 2, 3, 1000};
    // 21 and 41 reach one byte into a second and a third block, and 64 ends 4 bytes into a fourth.
    // With two blocks derived at once, 41 also leaves a single block over.
    const std::vector<size_t> lengths = {1, 19, 20, 21, 32, 40, 41, 64};
    for (const auto& passphrase : passphrases)
        for (const auto& salt : salts)
            for (const unsigned iterations : iterationCounts)
                for (const size_t length : lengths) {
                    // Computed once per combination and compared with both compressions, so they
                    // are held to the same answer and not merely to each other.
                    const Bytes expected = referenceDerive(passphrase, salt, iterations, length);
                    for (const auto compression : {Compression::Fastest, Compression::Portable})
                        ASSERT_EQ(derive(passphrase, salt, iterations, length, compression), expected)
                            << "passphrase of " << passphrase.size() << " bytes, salt of " << salt.size() << ", "
                            << iterations << " iterations, " << length << " bytes, " << nameOf(compression);
                }

    // The full iteration count is slow, so it is tried with two passphrases, one 16-byte salt and
    // one 32-byte key instead of the whole grid above.
    const Bytes fileSalt = bytesOf(everyByte(16));
    for (const std::string passphrase : {"Trumo!846", "another key"}) {
        const Bytes expected = referenceDerive(passphrase, fileSalt, 64000, 32);
        for (const auto compression : {Compression::Fastest, Compression::Portable})
            EXPECT_EQ(derive(passphrase, fileSalt, 64000, 32, compression), expected) << nameOf(compression);
    }
}

TEST(DBKeyDerivation, NoIterationsIsRefusedWithTheKeyZeroed)
{
    // Filled with 0xee beforehand, so the zeros expected below can only have been written by the
    // refused call. A caller that overlooks the false result is left with no stale bytes that look
    // like a key.
    Bytes key(32, 0xee);
    EXPECT_FALSE(YVDBKeyDerivation::pbkdf2HmacSha1("Trumo!846", bytesOf("salt"), 0, key));
    EXPECT_EQ(key, Bytes(32, 0));
}
