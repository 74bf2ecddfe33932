#pragma once

// Probe and export of a database file with their own short-lived SQLCipher connections.

#include <cstdint>
#include <string>

class DBCipherHelper
{
public:
    // What a file at a path is.
    enum Status : int64_t {
        StatusUnopenable = 0, // exists but cannot be opened
        StatusMissing = 1,    // no file at the path
        StatusEncrypted = 2,  // opens, but cannot be read without the key
        StatusPlain = 3,      // can be read without a key
    };

    static int64_t dbStatusWithPath(const std::string& path);
    // Encrypts the plain file at the path in place: exports it into a finished, synced copy beside it
    // and renames the copy over it. The plain file is kept whenever anything fails.
    static bool encryptDBWithPath(const std::string& path);
    // Exports the source into a new encrypted file at the target (the cipher library's defaults).
    static bool encryptDatabase(const std::string& sourcePath, const std::string& targetPath);

    // Makes a finished file durable: fsync of the file, so that a rename over another file never leaves
    // an empty or partial file after a crash.
    static bool syncFile(const std::string& path);
    // Renames `from` over `to` and syncs the folder; `to` is replaced in one step or not at all.
    static bool replaceFile(const std::string& from, const std::string& to, std::string& error);
    // True when a write-ahead log with frames not yet in the file lies beside the database.
    static bool hasPendingWriteAheadLog(const std::string& path);
};
