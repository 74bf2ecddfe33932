#pragma once

#include "app/synctree/YVMergeFolder.h"

#include <optional>
#include <string>

// The root node: the sync root itself, with the four root folders as its children. Once a child named
// "Shared folder.localized" is present, added nodes replace children of their name.
class YVMergeRootFolder : public YVMergeFolder
{
public:
    YVMergeRootFolder();
    ~YVMergeRootFolder() override;

    void addSubItem(const std::shared_ptr<YVMergeBase>& node) override;
    void removeSubItem(const std::shared_ptr<YVMergeBase>& node) override;
    // Empties the folder map, then the file map.
    void removeAllFoldersAndFiles();

    std::optional<std::string> localPath() const;
    void setLocalPath(std::optional<std::string> value);
    std::optional<std::string> serverPath() const;
    void setServerPath(std::optional<std::string> value);

protected:
    std::optional<std::string> rootPathFor(std::int64_t position) const override;

private:
    std::optional<std::string> localPath_;
    std::optional<std::string> serverPath_;
};
