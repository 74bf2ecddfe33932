#pragma once

// Update packages of the local drive service: a tiny Debian package built with dpkg-deb, or a package built
// elsewhere (the application's own, as CPack builds it) taken as it is, and its detached signature (ECDSA P-256 over SHA-256) made with the service's update key. The key is made when the service
// starts; its public half is written as PEM so a test can hand it to the client.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace drivesvc {

class UpdatePackages
{
public:
    // Makes the key and writes "<folder>/update-key.pem".
    explicit UpdatePackages(std::filesystem::path folder);
    ~UpdatePackages();
    UpdatePackages(const UpdatePackages&) = delete;
    UpdatePackages& operator=(const UpdatePackages&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& publicKeyPath() const { return publicKeyPath_; }

    // Builds "<name>_<version>.deb" with its ".sig" beside it; nothing (and `error` set) when the name or
    // version is not a package's or dpkg-deb failed.
    std::optional<std::filesystem::path> build(const std::string& name, const std::string& version, std::string& error);
    // Takes the Debian package at `package` as it is, under its own "<Package>_<Version>.deb" name, and signs
    // it; its name and version are set. Nothing (and `error` set) when it is not a package dpkg-deb reads.
    std::optional<std::filesystem::path> adopt(const std::filesystem::path& package, std::string& name,
                                               std::string& version, std::string& error);
    // Where the update key's public PEM goes in a service data folder.
    static std::filesystem::path keyPathIn(const std::filesystem::path& dataFolder);

private:
    bool sign(const std::filesystem::path& file, std::string& error);

    struct Key;
    std::filesystem::path folder_;
    std::filesystem::path publicKeyPath_;
    std::unique_ptr<Key> key_;
};

} // namespace drivesvc
