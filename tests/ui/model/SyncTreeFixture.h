#pragma once

// Small selective-sync trees built in place, as a finished load hands them over.
#include "app/ui/model/YVSyncTree.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace yvsynctreetest {

inline std::unique_ptr<TreeRecord> record(YVTreeRecordType type, const std::string& name, const std::string& path,
                                          YVCheckStatus state = YVCheckStatus::Off)
{
    auto made = std::make_unique<TreeRecord>();
    made->type = type;
    made->remoteName = name;
    made->resourcePath = path;
    made->resourceKey = "key:" + path;
    made->checkstatus = state;
    return made;
}

// A folder whose level is loaded with `children` (counts from them).
inline std::unique_ptr<TreeRecord> loaded(std::unique_ptr<TreeRecord> folder,
                                          std::vector<std::unique_ptr<TreeRecord>> children)
{
    folder->childFolderCount = static_cast<std::int64_t>(children.size());
    std::int64_t checked = 0;
    for (const auto& child : children)
        checked += child->checkstatus == YVCheckStatus::On ? 1 : 0;
    folder->checkedChildrenNum = checked;
    folder->setChildren(std::move(children));
    return folder;
}

template <typename... Records> std::vector<std::unique_ptr<TreeRecord>> list(Records... records)
{
    std::vector<std::unique_ptr<TreeRecord>> made;
    (made.push_back(std::move(records)), ...);
    return made;
}

// My Drive: "a" loaded with a1, a2 and the virtual record of its files f1 (10 bytes) and f2 (20 bytes);
// "b" never expanded with three subfolders; "c" without subfolders.
inline std::unique_ptr<YVSyncTree> myDrive()
{
    using T = YVTreeRecordType;
    auto f1 = record(T::File, "f1.txt", "/a/f1.txt");
    f1->resourceSize = 10;
    auto f2 = record(T::File, "f2.txt", "/a/f2.txt");
    f2->resourceSize = 20;
    auto files = loaded(record(T::Virtual, "<not in folder's files>", "/a/<not in folder's files>"),
                        list(std::move(f1), std::move(f2)));
    auto a = loaded(record(T::Folder, "a", "/a"),
                    list(record(T::Folder, "a1", "/a/a1"), record(T::Folder, "a2", "/a/a2"), std::move(files)));
    auto b = record(T::Folder, "b", "/b");
    b->childFolderCount = 3;
    auto c = record(T::Folder, "c", "/c");
    auto root = YVSyncTree::makeRoot(YVSyncTarget::Personal, list(std::move(a), std::move(b), std::move(c)));
    return std::make_unique<YVSyncTree>(YVSyncTarget::Personal, std::move(root));
}

// The record at a path of names below the root ("a/a1"); the root for "".
inline TreeRecord& at(YVSyncTree& tree, const std::string& names)
{
    TreeRecord* current = &tree.root();
    size_t start = 0;
    while (start < names.size()) {
        const auto slash = names.find('/', start);
        const auto name = names.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        TreeRecord* next = nullptr;
        for (auto& child : current->children) {
            if (child->remoteName == name)
                next = child.get();
        }
        if (!next)
            throw std::runtime_error("no record " + names);
        current = next;
        start = slash == std::string::npos ? names.size() : slash + 1;
    }
    return *current;
}

} // namespace yvsynctreetest
