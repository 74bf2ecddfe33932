/*
 * Lets database tests run without a real sync tree or file browser. A test fills in a node's facts
 * and hangs the node below a parent; the overridden getters answer from those facts, and full
 * paths are built by climbing to the nearest root. The recording services take the place of the
 * shared ones for as long as they live and keep what they were called with. The file functions
 * look at a database from outside, with and without a key, so a test can tell an enciphered file
 * from a plain one.
 */
#pragma once

// Helpers of the database tests: tree nodes with settable facts, services that record their calls,
// raw looks at database files and plain (unencrypted) databases of the earlier layout.

#include "app/database/YVDatabaseServices.h"
#include "app/database/YVSqlDatabase.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace dbtest {

inline constexpr const char* kKey = "Trumo!846";

// The facts of a test node; a node with root paths is a root, any other one lies below its parent.
struct NodeFacts
{
    // Every field has a default, so a test names only the facts it cares about.
    std::string name = {};
    std::optional<std::string> orgName = std::nullopt;
    std::string resourceKey = {};
    int64_t fileNO = 0;
    int64_t storeState = 1;
    YVSyncTarget syncType = YVSyncTarget::Personal;
    int64_t uploadCount = 0;
    int64_t fileSyncState = 1;
    uint16_t finderIconState = 4;
    // The two roots are independent: a node may be a root on the local side and still take its
    // server path from its parent.
    std::optional<std::string> localRoot = std::nullopt;
    std::optional<std::string> serverRoot = std::nullopt;
};

template <class Base> class TestNode : public Base
{
public:
    explicit TestNode(NodeFacts facts) : facts_(std::move(facts)) {}
    std::string name() const override { return facts_.name; }
    void setName(const std::string& name) override { facts_.name = name; }
    std::optional<std::string> orgName() const override { return facts_.orgName; }
    int64_t fileNO() const override { return facts_.fileNO; }
    std::string resourceKey() const override { return facts_.resourceKey; }
    int64_t getNodeShouldBeState() const override { return facts_.storeState; }
    YVSyncTarget syncType() const override { return facts_.syncType; }
    int64_t uploadCount() const override { return facts_.uploadCount; }
    int64_t fileSyncState() const override { return facts_.fileSyncState; }
    uint16_t getFinderIconState() const override { return facts_.finderIconState; }
    std::optional<std::string> getFullPath(YVExistPosition position) const override
    {
        // A root path ends the climb and is returned as it is, without the node's name. Below a
        // root "/r", a file "b" in folder "a" gives "/r/a/b". A chain that ends without a root
        // gives nullopt, which is passed down unchanged.
        const auto& root = position == YVExistPosition::Local ? facts_.localRoot : facts_.serverRoot;
        if (root)
            return root;
        const auto parent = this->parent();
        if (!parent)
            return std::nullopt;
        const auto parentPath = parent->getFullPath(position);
        return parentPath ? std::optional(*parentPath + "/" + facts_.name) : std::nullopt;
    }
    // A reference, so a test can change facts after the node is in use and the getters answer with
    // the new values at once.
    NodeFacts& facts() { return facts_; }

private:
    NodeFacts facts_;
};

class TestFile : public TestNode<YVMergeFile>
{
public:
    using TestNode::TestNode;
    bool isLocked() const override { return locked; }
    // Only the local side has a size; the server side answers -1, as it answers nullopt for the
    // date.
    int64_t getSize(YVExistPosition position) const override { return position == YVExistPosition::Local ? size : -1; }
    std::optional<std::chrono::system_clock::time_point> getDate(YVExistPosition position) const override
    {
        return position == YVExistPosition::Local ? date : std::nullopt;
    }
    int64_t virusType() const override { return virus; }

    bool locked = false;
    int64_t size = 0;
    std::optional<std::chrono::system_clock::time_point> date;
    int64_t virus = 0;
};

using TestFolder = TestNode<YVMergeFolder>;

template <class Node> std::shared_ptr<Node> makeChild(const std::shared_ptr<YVMergeBase>& parent, NodeFacts facts)
{
    // The parent is set after construction; until then a node without root paths has no full path.
    auto node = std::make_shared<Node>(std::move(facts));
    node->setParent(parent);
    return node;
}

// Records every call; installed for the life of the object.
class RecordingServices : public YVDatabaseServices
{
public:
    struct Badge
    {
        std::string path;
        uint16_t status;
        bool operator==(const Badge&) const = default;
    };

    RecordingServices() { YVDatabaseServices::setShared(this); }
    // Leaves no services installed instead of restoring earlier ones, so two of these objects must
    // not overlap.
    ~RecordingServices() override { YVDatabaseServices::setShared(nullptr); }

    void saveTreeNodeExtensionInfoToLocal(const YVMergeBase& node) override
    {
        std::lock_guard lock(mutex);
        // Keeps the name and not the node, so the list stays valid after the node is gone.
        savedShareInfo.push_back(node.name());
    }
    void sendMessageToUpdateFinderIcon(const std::string& path, uint16_t status, bool, bool) override
    {
        std::lock_guard lock(mutex);
        badges.push_back({path, status});
    }

    // Guards both lists during calls from other threads. It is public so that a test can hold it
    // while reading them.
    std::mutex mutex;
    std::vector<std::string> savedShareInfo;
    std::vector<Badge> badges;
};

inline std::string rawBytes(const std::filesystem::path& path)
{
    // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
    // not an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True when a connection without key can read the file's schema.
inline bool readableWithoutKey(const std::filesystem::path& path)
{
    YVSqlDatabase db(path.string());
    int64_t count = 0;
    // Opening alone proves nothing, because SQLite reads the file only when it is first needed.
    // The query forces that read, and an enciphered file fails there.
    return db.open(YVSqlDatabase::OpenMode::ReadWrite) && db.queryInt("SELECT count(*) FROM sqlite_master", count);
}

// A connection with the default key and the settings of the database's own format.
inline std::unique_ptr<YVSqlDatabase> openKeyed(const std::filesystem::path& path, const std::string& key = kKey)
{
    auto db = std::make_unique<YVSqlDatabase>(path.string());
    int64_t count = 0;
    // The order matters: SQLCipher needs the key and then the page size before the first page is
    // read. A wrong key shows only in the final query, so that query decides between a usable
    // connection and nullptr.
    if (!db->open(YVSqlDatabase::OpenMode::ReadWrite) || !db->setKey(key) ||
        !db->execute("PRAGMA cipher_page_size = 1024") || !db->queryInt("SELECT count(*) FROM sqlite_master", count))
        return nullptr;
    return db;
}

inline int64_t countRows(YVSqlDatabase& db, const std::string& table)
{
    // Starts at -1, a value no real count can have, so an empty table's 0 stands apart.
    int64_t count = -1;
    db.queryInt("SELECT count(*) FROM \"" + table + "\"", count);
    return count;
}

// The file records table of the earlier layout, as the older program wrote it.
inline constexpr const char* kLegacyFileInfoColumns =
    "id INTEGER PRIMARY KEY ASC AUTOINCREMENT, fileName TEXT, fileTime TEXT, relativePath TEXT, parentPath TEXT, "
    "resourceKey TEXT, systemFileNumber INTEGER, fileSize INTEGER, isFolder INTEGER, isLocked INTEGER, "
    "storeState INTEGER, syncInfoType INTEGER, virusType INTEGER, uploadCount INTEGER";

// A plain database holding `statements` (fixed SQL of the test).
inline void makePlainDatabase(const std::filesystem::path& path, const std::vector<std::string>& statements)
{
    // The connection is a local, so the file is closed before the code under test opens it. The
    // statements run in the order given, so a table must come before its rows.
    YVSqlDatabase db(path.string());
    db.open();
    for (const auto& sql : statements)
        db.execute(sql);
}

} // namespace dbtest
