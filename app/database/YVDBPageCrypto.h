#pragma once

// The page encryption and page HMAC of the cipher library (SQLCipher 3.4: AES-256-CBC without padding,
// HMAC-SHA1 over the page, its IV and page number), computed with the algorithms fetched once. The library's
// own crypto provider looks both algorithms up again, and makes and frees their contexts, for every page it
// reads or writes: three quarters of a page's cost. The bytes are the same; anything else (another cipher, a
// key of another size) is left to the library's own functions.

#include <span>

class YVDBPageCrypto
{
public:
    // Makes the library's provider use these for every connection keyed from now on. Only for SQLCipher 3.4,
    // whose provider table this mirrors; the caller checks the version. False when the provider in place is
    // not the library's OpenSSL one (nothing changes then). Safe to call again, from any thread.
    static bool install();

    // What the installed functions compute, for a test to hold against the crypto library's own.
    // `mode` 1 encrypts, 0 decrypts; the length is a whole number of AES blocks. False when it was not done.
    static bool aes256Cbc(int mode, std::span<const unsigned char, 32> key, std::span<const unsigned char, 16> iv,
                          std::span<const unsigned char> in, unsigned char* out);
    // HMAC-SHA1 of `first` then `second` into 20 bytes at `out`.
    static void hmacSha1(std::span<const unsigned char> key, std::span<const unsigned char> first,
                         std::span<const unsigned char> second, unsigned char* out);
};
