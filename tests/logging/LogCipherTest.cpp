/*
 * Checks the log encryption from the bottom up: the block cipher against known vectors, the key
 * agreement on the secp256k1 curve, and then whole records made by a writer. The writer combines
 * its own private key with the server's public key. The tests derive the same secret from the
 * opposite halves, turn it into a cipher key and take a record apart byte by byte. The last tests
 * cover which server keys a writer accepts.
 */
#include "app/logging/LogConfig.h"
#include "app/logging/LogCrypt.h"
#include "app/logging/LogEcc.h"
#include "app/logging/LogTea.h"
#include "tests/logging/LogTestSupport.h"
#include "tests/logging/reader/SlogReader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

using namespace yvtest;

struct TeaVector
{
    // Four key words, then one block of two words before and after enciphering.
    TeaKey key;
    uint32_t plain[2];
    uint32_t cipher[2];
};

// Published 32-cycle vectors of the cipher (words written big-endian in the sources).
const TeaVector kTeaVectors[] = {
    {{0, 0, 0, 0}, {0x00000000, 0x00000000}, {0x41ea3a0a, 0x94baa940}},
    {{0, 0, 0, 0}, {0x01020304, 0x05060708}, {0x6a2f9cf3, 0xfccf3c55}},
    {{0x01234567, 0x12345678, 0x23456789, 0x3456789a}, {0x00000000, 0x00000000}, {0x34e943b0, 0x900f5dcb}},
    {{0x01234567, 0x12345678, 0x23456789, 0x3456789a}, {0x01020304, 0x05060708}, {0x773dc179, 0x878a81c0}},
};

TEST(LogTea, MatchesPublishedVectorsAndDeciphersBack)
{
    for (const TeaVector& vector : kTeaVectors) {
        uint32_t y = vector.plain[0], z = vector.plain[1];
        // Works in place on the two words, so the decipher call below starts from this result and
        // has to arrive back at the plain block.
        teaEncipher(y, z, vector.key, 32);
        EXPECT_EQ(y, vector.cipher[0]);
        EXPECT_EQ(z, vector.cipher[1]);
        teaDecipher(y, z, vector.key, 32);
        EXPECT_EQ(y, vector.plain[0]);
        EXPECT_EQ(z, vector.plain[1]);
    }
    // The log's 16 cycles are a different permutation that still inverts.
    uint32_t y = 0x01020304, z = 0x05060708;
    // Vector 2 lends its key, which vector 3 shares, and the block is that of vector 3. Only the
    // number of cycles differs from that vector, so a matching result would mean the count is
    // ignored.
    teaEncipher(y, z, kTeaVectors[2].key, 16);
    EXPECT_FALSE(y == kTeaVectors[3].cipher[0] && z == kTeaVectors[3].cipher[1]);
    teaDecipher(y, z, kTeaVectors[2].key, 16);
    EXPECT_EQ(y, 0x01020304u);
    EXPECT_EQ(z, 0x05060708u);
}

TEST(LogEcc, ServerAndWriterAgreeOnTheSecret)
{
    const auto& curve = eccCurveSecp256k1();
    EccPublicKey serverPublic{}, writerPublic{};
    EccPrivateKey serverPrivate{}, writerPrivate{};
    ASSERT_TRUE(eccMakeKey(serverPublic, serverPrivate, curve));
    ASSERT_TRUE(eccMakeKey(writerPublic, writerPrivate, curve));
    EXPECT_NE(serverPublic, writerPublic);
    EccSecret writerSide{}, serverSide{};
    // Each side multiplies the other's public point by its own private number. Both products are
    // the same point, whichever side computes it.
    ASSERT_TRUE(eccSharedSecret(serverPublic, writerPrivate, writerSide, curve));
    ASSERT_TRUE(eccSharedSecret(writerPublic, serverPrivate, serverSide, curve));
    EXPECT_EQ(writerSide, serverSide);

    // A key off the curve and an out-of-range private key are refused.
    EccPublicKey offCurve = serverPublic;
    // Flips the lowest bit of the Y half and leaves X as it was. A given X has at most two valid Y
    // values, so the new point is practically certain to be off the curve.
    offCurve[63] ^= 1;
    EXPECT_FALSE(eccSharedSecret(offCurve, writerPrivate, writerSide, curve));
    // A private key must lie between 1 and the curve's order minus 1. Zero falls below that range,
    // and 32 bytes of 0xFF lie above it.
    EXPECT_FALSE(eccSharedSecret(serverPublic, EccPrivateKey{}, writerSide, curve));
    EccPrivateKey tooLarge;
    tooLarge.fill(0xFF);
    EXPECT_FALSE(eccSharedSecret(serverPublic, tooLarge, writerSide, curve));
}

// Known answers on the curve's generator G: the secret of G and a scalar d is the x-coordinate of dG, so
// the server (any ECDH of the curve) derives what the writer does; with d = 1 it is a made key's own X.
TEST(LogEcc, SecretIsTheXCoordinateOfTheSharedPoint)
{
    const auto& curve = eccCurveSecp256k1();
    const auto generator = eccParsePublicKey("79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798"
                                             "483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8");
    ASSERT_TRUE(generator);
    // Borrows the key parser as a hex decoder. The parser wants 128 digits, so the 64 are given
    // twice and only the first 32 bytes are used. This relies on the parser not checking the
    // curve, since a doubled X is in general no point on it.
    const auto bytesOf = [](std::string_view hex) {
        const auto twice = eccParsePublicKey(std::string(hex) + std::string(hex));
        EccSecret bytes{};
        std::copy_n(twice->begin(), bytes.size(), bytes.begin());
        return bytes;
    };
    struct Case
    {
        uint8_t scalar;
        std::string_view x;
    };
    for (const auto& [scalar, x] : {Case{1, "79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798"},
                                    Case{2, "C6047F9441ED7D6D3045406E95C07CD85C778E4B8CEF3CA7ABAC09B95C709EE5"},
                                    Case{3, "F9308A019258C31049344F85F89D5229B531C845836F99B08601F113BCE036F9"}}) {
        EccPrivateKey d{};
        // Private keys are big-endian, so a small number goes into the last byte.
        d.back() = scalar;
        EccSecret secret{};
        ASSERT_TRUE(eccSharedSecret(*generator, d, secret, curve)) << int(scalar);
        EXPECT_EQ(secret, bytesOf(x)) << int(scalar);
    }
    EccPublicKey made{};
    EccPrivateKey madePrivate{};
    ASSERT_TRUE(eccMakeKey(made, madePrivate, curve));
    EccPrivateKey one{};
    // Multiplying a point by 1 gives the same point back, so the secret must equal the first 32
    // bytes of the public key, its X half.
    one.back() = 1;
    EccSecret x{};
    ASSERT_TRUE(eccSharedSecret(made, one, x, curve));
    EXPECT_TRUE(std::equal(x.begin(), x.end(), made.begin()));
}

class LogCryptTest : public LogClockFixture
{
protected:
    TestServerKey server = makeTestServerKey();

    // Builds the cipher key from the server's side, without the writer's private key. Only the
    // first 16 of the 32 secret bytes are used, as four little-endian words: bytes 01 02 03 04
    // give 0x04030201.
    TeaKey teaKeyOf(const LogCrypt& crypt)
    {
        EccSecret secret{};
        EXPECT_TRUE(eccSharedSecret(crypt.clientPublicKey(), server.privateKey, secret, eccCurveSecp256k1()));
        TeaKey key{};
        for (size_t i = 0; i < 4; ++i)
            key[i] = uint32_t(secret[4 * i]) | uint32_t(secret[4 * i + 1]) << 8 | uint32_t(secret[4 * i + 2]) << 16 |
                     uint32_t(secret[4 * i + 3]) << 24;
        return key;
    }
};

// The first short line whose zlib stream is 13 bytes long.
std::vector<uint8_t> thirteenByteStream()
{
    // The line grows as a, ab, abc and so on. With fixed Huffman codes five letters deflate to 7
    // bytes, and the zlib header and checksum add 6, which makes 13. The limit of 64 ends the
    // search if no length fits.
    for (std::string line = "a"; line.size() < 64; line += static_cast<char>('a' + line.size() % 26)) {
        std::vector<uint8_t> out(compressBound(line.size()));
        // compress() reads this as the room available and overwrites it with the length used.
        uLongf length = out.size();
        compress(out.data(), &length, reinterpret_cast<const Bytef*>(line.data()), line.size());
        if (length == 13) {
            out.resize(length);
            return out;
        }
    }
    ADD_FAILURE() << "no 13-byte stream";
    return {};
}

TEST_F(LogCryptTest, ThirteenByteLineMakesAnEightySevenByteRecord)
{
    LogCrypt crypt(server.publicKeyHex, clock);
    ASSERT_TRUE(crypt.isValid());
    const std::vector<uint8_t> input = thirteenByteStream();
    ASSERT_EQ(input.size(), 13u);
    // The size is a 73-byte header, 13 bytes of payload and a 1-byte tail. The 0xAA filling
    // exposes any byte that encrypt() leaves unwritten, above all where zero is expected.
    std::vector<uint8_t> record(LogCrypt::headerLength() + input.size() + LogCrypt::tailLength(), 0xAA);
    ASSERT_EQ(record.size(), 87u);
    crypt.encrypt(input.data(), input.size(), record.data(), LogCrypt::kMagic, LogCrypt::kEndByte);

    EXPECT_EQ(record[0], 6);
    EXPECT_EQ(record[1], 0);
    EXPECT_EQ(record[2], 0);
    EXPECT_EQ(record[3], 9); // the clock's local hour
    EXPECT_EQ(record[4], 9);
    // The payload length is stored little-endian in four bytes and counts the compressed bytes
    // alone, without header or tail.
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 5, record.begin() + 9), (std::vector<uint8_t>{13, 0, 0, 0}));
    EXPECT_TRUE(std::equal(crypt.clientPublicKey().begin(), crypt.clientPublicKey().end(), record.begin() + 9));
    EXPECT_EQ(record[86], 0);
    // One enciphered block, then 5 bytes as they were.
    EXPECT_TRUE(std::equal(input.begin() + 8, input.end(), record.begin() + 81));
    // Rebuilds the two little-endian words of the block. Counting down takes the highest byte
    // first, and each shift makes room for the next one.
    uint32_t y = 0, z = 0;
    for (int i = 3; i >= 0; --i) {
        y = y << 8 | record[73 + i];
        z = z << 8 | record[77 + i];
    }
    teaDecipher(y, z, teaKeyOf(crypt), 16);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(input[i], static_cast<uint8_t>(y >> (8 * i)));
        EXPECT_EQ(input[4 + i], static_cast<uint8_t>(z >> (8 * i)));
    }

    // Passes the same bytes through the log reader, so the layout checked above is also the one a
    // reader expects.
    const SlogContents contents =
        readSlog(std::string_view(reinterpret_cast<const char*>(record.data()), record.size()), server.privateKey);
    ASSERT_EQ(contents.error, "");
    ASSERT_EQ(contents.records.size(), 1u);
    EXPECT_EQ(contents.records[0].payloadLength, 13u);
    EXPECT_FALSE(contents.records[0].line.empty());
}

TEST_F(LogCryptTest, EachWriterHasItsOwnKeyPair)
{
    LogCrypt first(server.publicKeyHex, clock);
    LogCrypt second(server.publicKeyHex, clock);
    ASSERT_TRUE(first.isValid());
    ASSERT_TRUE(second.isValid());
    // A new pair is made for each writer, so two writers with the same server key still encipher
    // under different keys.
    EXPECT_NE(first.clientPublicKey(), second.clientPublicKey());
    EXPECT_NE(teaKeyOf(first), teaKeyOf(second));
}

TEST_F(LogCryptTest, UpperAndLowerCaseKeysAgree)
{
    std::string upper = server.publicKeyHex;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // A key made of decimal digits alone would look the same in upper case, and the comparison
    // would prove nothing.
    ASSERT_NE(upper, server.publicKeyHex);
    EXPECT_EQ(eccParsePublicKey(upper), eccParsePublicKey(server.publicKeyHex));
    EXPECT_EQ(eccParsePublicKey(upper), server.publicKey);
    LogCrypt crypt(upper, clock);
    EXPECT_TRUE(crypt.isValid());
}

TEST_F(LogCryptTest, InvalidServerKeysLeaveTheWriterInvalid)
{
    std::string withG = server.publicKeyHex;
    // One character that is no hex digit, with the length still correct, separates the digit check
    // from the length check.
    withG[40] = 'g';
    const struct
    {
        const char* name;
        std::string key;
        bool valid;
    } cases[] = {
        {"valid", server.publicKeyHex, true},
        {"127 digits", server.publicKeyHex.substr(0, 127), false},
        {"129 digits", server.publicKeyHex + "0", false},
        {"a g", withG, false},
        {"empty", "", false},
        {"all zero", std::string(128, '0'), false},
        {"not on the curve", kOffCurveServerKey, false},
    };
    // A usable key has exactly 128 hex digits and names a point on the curve. The cases break
    // these conditions one at a time.
    for (const auto& c : cases)
        EXPECT_EQ(LogCrypt(c.key, clock).isValid(), c.valid) << c.name;
}

} // namespace
