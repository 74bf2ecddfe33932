#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// A property-list file whose top level is a dictionary (XML or binary), read whole and written back
// atomically as XML. Used for the developer configuration file and the application's information list.
class YVPropertyListFile
{
public:
    // Not open when the file is missing, unreadable or not a dictionary.
    static YVPropertyListFile read(const std::filesystem::path& file);
    static YVPropertyListFile empty();

    bool isOpen() const { return static_cast<bool>(root_); }
    bool hasKey(const std::string& key) const;
    // The value of a text entry; nothing when absent or of another type.
    std::optional<std::string> stringValue(const std::string& key) const;
    void setStringValue(const std::string& key, const std::string& value);
    // Temp file, fsync, rename; creates the folder. False when any step failed.
    bool writeAtomically(const std::filesystem::path& file) const;

private:
    struct Free
    {
        void operator()(void* node) const;
    };
    std::unique_ptr<void, Free> root_;
};
