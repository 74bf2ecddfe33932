#pragma once

// The resource location and storage kind of every second-level folder of the sync root (a shared
// folder, a group folder or a shared drive), learned from the server's root-folder listings, and the
// answers to both questions for any local path. Items of "My Drive.localized" always use the user's
// own location and storage kind (YVUserInfo).
//
// A lookup that misses starts a background refresh of that root's listing and answers the user's own
// value; at most one refresh per root folder runs at a time. Thread-safe: each map has its own lock,
// held briefly; storing a list takes the two locks one after the other, never both at once.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace platform {
template <typename T> class NoDestructor;
}

class YVResourceConfig
{
public:
    // Folder key ("<root folder name>/<local folder name>", NFD) -> value.
    using FolderMap = std::map<std::string, std::int64_t>;
    // Root folder name -> its folders.
    using RootMap = std::map<std::string, FolderMap>;

    static YVResourceConfig& sharedInstance();

    YVResourceConfig(const YVResourceConfig&) = delete;
    YVResourceConfig& operator=(const YVResourceConfig&) = delete;

    // Copies of the maps: resource locations, and cloud flags (1 cloud storage, 0 drive storage).
    RootMap resourceLocationMap() const;
    RootMap storageTypeMap() const;

    // The resource location of a local path (absolute, or relative to the sync root).
    static std::int64_t resourceLocationForPath(std::string_view path);
    // The resource location of an item known to the file records; the user's own otherwise.
    static std::int64_t resourceLocationForResourceKey(std::string_view resourceKey);
    // By the path when it is given, else by the key.
    static std::int64_t resourceLocationForResourceKey(std::string_view resourceKey, std::string_view atPath);
    static bool isCloudStorageForPath(std::string_view path);

    // Replaces the folders of one root kind (1 Share, 2 Group, 3 Public) with those of a complete server
    // listing. Anything but a list of one of these kinds is ignored. A record that lacks a field the key
    // needs is skipped.
    static void saveResourceConfigWithServerList(const nlohmann::json& list, std::int64_t target);
    static void saveSharedResourceMapForServerList(const nlohmann::json& list);
    static void saveGroupResourceMapForServerList(const nlohmann::json& list);
    static void savePublicResourceMapForServerList(const nlohmann::json& list);
    // Empties both maps.
    static void clearConfig();
    // YES while a refresh of the root folder's listing runs.
    bool isRefreshing(const std::string& rootName) const;

private:
    friend class platform::NoDestructor<YVResourceConfig>;
    YVResourceConfig() = default;

    // The folder's value in one of the maps, or nothing (a refresh then starts).
    std::optional<std::int64_t> lookup(std::string_view path, bool storageKind);
    void replaceRoot(const std::string& rootName, FolderMap locations, FolderMap cloudFlags);
    // Starts the refresh of the root folder's listing unless one runs already.
    void startRefresh(const std::string& rootName);

    mutable std::mutex locationMutex_;
    RootMap resourceLocationMap_;
    mutable std::mutex storageMutex_;
    RootMap storageTypeMap_;
    mutable std::mutex refreshMutex_;
    std::set<std::string> refreshing_;
};
