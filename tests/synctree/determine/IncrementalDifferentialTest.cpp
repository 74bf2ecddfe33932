// The incremental build against the full build on the same synced sync root: random server and disk
// changes, then both builds each followed by the decision pass, which must decide the same for every
// node. Seeded: the seed is printed on failure and YV_DIFFERENTIAL_SEED replays one.

#include "tests/synctree/build/SyncedState.h"

#include "app/localfolder/YVDeleteAlertManager.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/determine/YVTreeNodeDetermine.h"
#include "tests/support/RecordingDetermineDelegate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>

namespace {

// Each seed runs its rounds on one random stream; these reach a folder moved on disk while its server
// content changed, the same move on both sides, and a root file renamed on the server and changed on
// disk. YV_DIFFERENTIAL_SEED and YV_DIFFERENTIAL_ROUNDS replay another stream.
struct DifferentialRun
{
    std::uint32_t seed;
    int rounds;
};
constexpr DifferentialRun kDifferentialRuns[] = {{8, 10}, {15, 6}};
// The upper end of the changes drawn for a round: differentialRun takes random() % 30 and adds 1,
// so a round makes 1 to 30 attempts.
constexpr int kMostChanges = 30;

// Records the deletions the pass asks the user to confirm, and never answers.
class DifferentialConfirmations : public YVDeleteAlertManager
{
public:
    // The completion is dropped without being called, so each question stays open and a pass can
    // only ask. A path asked about twice is kept once, because asked_ is a set. The lock keeps the
    // set whole if questions come from more than one thread.
    void deleteAlert(const std::string& path, std::int64_t, bool, bool, Completion) override
    {
        std::lock_guard lock(mutex_);
        asked_.insert(path);
    }
    void setIsEventDropped(bool) override {}
    void setIsStopWatch(bool) override {}
    // Hands out the recorded paths and leaves the set empty. decide calls it before a pass to drop
    // leftovers, and after the pass to collect that pass's questions.
    std::set<std::string> take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(asked_, {});
    }

private:
    std::mutex mutex_;
    std::set<std::string> asked_;
};

// One node's outcome: "job state store bits kind", by relative path.
using DifferentialOutcome = std::map<std::string, std::string>;

// Turns the tree and the recorded hand-overs into plain text by path. It walks the tree that is
// current at the time of the call, so it has to run before the next build. The result holds only
// strings and stays valid after that tree is gone.
DifferentialOutcome differentialOutcomeOf(const yvtest::RecordingDetermineDelegate& engine,
                                          const std::set<std::string>& confirmations)
{
    std::map<const YVMergeBase*, std::string> kinds;
    // The kinds of one node are joined rather than overwritten, so a node handed over twice as a
    // task reads "tasktask" and differs from one handed over once.
    for (const auto& handOver : engine.handOvers())
        if (handOver.node)
            kinds[handOver.node.get()] +=
                handOver.kind == yvtest::RecordingDetermineDelegate::Kind::Task ? "task" : "placeholder";
    DifferentialOutcome outcome;
    // A std::function rather than a plain lambda, because walk has to call itself for each
    // subfolder.
    const std::function<void(const YVMergeFolder&)> walk = [&](const YVMergeFolder& folder) {
        // A node with job 1, sync state 3 and store state 2 that exists only on disk and was
        // handed over as a task becomes "j1 s3 o2 L-- task". Without a hand-over the text ends
        // after the three position marks, which differentialAllowed relies on.
        const auto line = [&](const YVMergeBase& node) {
            std::string text = "j" + std::to_string(node.syncJob()) + " s" + std::to_string(node.fileSyncState()) +
                               " o" + std::to_string(node.storeState()) + " ";
            text += node.isExist(YVExistPosition::Local) ? "L" : "-";
            text += node.isExist(YVExistPosition::DB) ? "D" : "-";
            text += node.isExist(YVExistPosition::Server) ? "S" : "-";
            if (const auto kind = kinds.find(&node); kind != kinds.end())
                text += " " + kind->second;
            outcome[node.getRelativePath()] = text;
        };
        folder.enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool&) {
            line(*sub);
            walk(*sub);
        });
        folder.enumerateSubFiles(
            [&](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool&) { line(*file); });
    };
    // The root itself gets no line, only what lies below it. With no root the outcome holds just
    // the confirmations.
    if (const auto root = syncedstate::SyncedState::tree().getRootNode())
        walk(*root);
    // The prefix gives a question an entry of its own beside the node's, so a deletion asked about
    // after only one of the builds shows up as a difference.
    for (const auto& path : confirmations)
        outcome["confirm " + path] = "asked";
    return outcome;
}

// The random changes of one round, on the service and on disk, each logged for the failure message.
class DifferentialChanges
{
public:
    // Takes a working copy of the synced items, from which later changes pick. "/A" has no second
    // slash and is skipped, while "/A/b" is kept. The service side covers every kept item, the
    // disk side only those under My Drive.
    DifferentialChanges(syncedstate::SyncedState& state, std::mt19937& random) : state_(state), random_(random)
    {
        for (const auto& item : state.items()) {
            // Roots of shares and team folders stay: their loss is the full build's business.
            if (item.relative.find('/', 1) == std::string::npos || item.relative == syncedstate::kShareLocal ||
                item.relative == syncedstate::kTeamLocal)
                continue;
            server_[item.relative] = item;
            if (item.relative.starts_with(syncedstate::kMyDrivePath))
                local_.insert(item.relative);
        }
    }

    // Makes count attempts, not count changes: a pick that does not fit the chosen item returns
    // without doing anything. An exception is logged and the loop goes on. The service calls come
    // before the updates of server_, so a call that throws leaves the map as it was.
    void make(int count)
    {
        for (int index = 0; index < count; ++index) {
            try {
                if (pick(2) == 0)
                    serverChange();
                else
                    diskChange();
            } catch (const std::exception& error) {
                log_ += std::string("  (refused: ") + error.what() + ")\n";
            }
        }
    }
    const std::string& log() const { return log_; }

private:
    // Gives 0 to bound - 1, so bound must be at least 1; callers of any check for an empty
    // container first. The distribution's algorithm is left to the standard library, so a seed
    // replays the same stream only with the same library.
    int pick(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random_); }
    // Steps to a random position in an ordered container. The order depends only on the contents,
    // which keeps the choice repeatable for a seed.
    template <typename Map> auto any(Map& map) { return std::next(map.begin(), pick(static_cast<int>(map.size()))); }
    // The counter serves both sides, so a name made on the service never equals one made on disk
    // in the same round.
    std::string fresh() { return "x" + std::to_string(counter_++); }

    std::string folderOf(const std::string& relative) const { return relative.substr(0, relative.rfind('/')); }
    // A folder of the same root as the item, or the root itself.
    std::pair<std::string, std::string> folderInRoot(const syncedstate::Item& item)
    {
        std::vector<std::pair<std::string, std::string>> folders;
        // The added slash matters: below "/r/ab" lies "/r/ab/c", but not "/r/abc". Leaving out the
        // item and everything below it keeps a folder from being moved into itself.
        for (const auto& [relative, other] : server_)
            if (other.isFolder && other.rootKey == item.rootKey && relative != item.relative &&
                !relative.starts_with(item.relative + "/"))
                folders.emplace_back(relative, other.key);
        // The empty pair means there is no target; the caller recognises it by the empty key.
        if (folders.empty())
            return {};
        return folders[static_cast<std::size_t>(pick(static_cast<int>(folders.size())))];
    }
    // Drops the item and its whole subtree, since a deleted folder takes its contents along.
    void forget(const std::string& relative)
    {
        for (auto it = server_.begin(); it != server_.end();)
            it = it->first == relative || it->first.starts_with(relative + "/") ? server_.erase(it) : std::next(it);
    }
    // Rewrites the paths of an item and its subtree: with from "/r/a" and to "/r/x0", "/r/a/f"
    // becomes "/r/x0/f". The keys of the items stay the same. Entries are collected first and
    // inserted after the loop, so the loop never meets a path it has just rewritten.
    void moveTo(const std::string& from, const std::string& to)
    {
        std::vector<std::pair<std::string, syncedstate::Item>> moved;
        for (auto it = server_.begin(); it != server_.end();) {
            if (it->first == from || it->first.starts_with(from + "/")) {
                moved.emplace_back(to + it->first.substr(from.size()), it->second);
                it = server_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& [relative, item] : moved) {
            // The path inside the item must follow its map key, because serverChange builds later
            // paths from item.relative.
            item.relative = relative;
            server_[relative] = item;
        }
    }

    void serverChange()
    {
        auto& control = state_.control();
        if (server_.empty())
            return;
        // A copy, because forget and moveTo erase this entry from server_ while its path is still
        // needed for the log.
        const syncedstate::Item item = any(server_)->second;
        const std::string parentKey = item.isFolder ? item.key : "";
        // Of the seven values two lead to a content change, and one each to add, delete, rename,
        // move and lock.
        switch (pick(7)) {
        case 0: { // add a file or a folder inside a folder
            if (!item.isFolder)
                return;
            const auto name = fresh();
            const bool folder = pick(2) == 0;
            const auto made = folder
                                  ? control.makeFolder(item.key, name)
                                  : control.makeFile(item.key, name, syncedstate::SyncedState::contentOf(pick(20) + 1));
            server_[item.relative + "/" + name] = {item.relative + "/" + name,
                                                   made.at("resourceKey").get<std::string>(), item.rootKey, folder};
            log_ += "  server add " + item.relative + "/" + name + "\n";
            return;
        }
        case 1:
            control.remove(item.key);
            forget(item.relative);
            log_ += "  server delete " + item.relative + "\n";
            return;
        case 2: {
            const auto name = fresh();
            // The parent is read from the service at this point, since an earlier change of the
            // round may have moved the item.
            const auto parent = control.item(item.key)->value("parentKey", std::string());
            control.move(item.key, parent, name);
            moveTo(item.relative, folderOf(item.relative) + "/" + name);
            log_ += "  server rename " + item.relative + " -> " + name + "\n";
            return;
        }
        case 3: {
            const auto [folder, key] = folderInRoot(item);
            // No target folder, or the folder the item is already in, makes this attempt a no-op.
            if (key.empty() || folder == folderOf(item.relative))
                return;
            const auto name = item.relative.substr(item.relative.rfind('/') + 1);
            control.move(item.key, key, name);
            moveTo(item.relative, folder + "/" + name);
            log_ += "  server move " + item.relative + " -> " + folder + "\n";
            return;
        }
        case 4:
        case 5: { // content: another size, or the same size with a new date
            if (item.isFolder)
                return;
            const auto current = control.item(item.key)->value("size", std::int64_t{0});
            const auto parent = control.item(item.key)->value("parentKey", std::string());
            const auto name = item.relative.substr(item.relative.rfind('/') + 1);
            // With a current size of 5 this asks for 6 to 14, or for 5 again. The first byte is
            // replaced after the size is settled, so the size stays as chosen.
            std::string content = syncedstate::SyncedState::contentOf(pick(2) == 0 ? current + 1 + pick(9) : current);
            if (!content.empty())
                content[0] = 'Z';
            // The file is written again under its own parent and name, so its path does not change
            // and server_ needs no update.
            control.makeFile(parent, name, content);
            log_ += "  server content " + item.relative + "\n";
            return;
        }
        default:
            if (item.isFolder)
                return;
            control.post("/store/lock", {{"resourceKey", item.key}, {"userId", "other-user"}});
            log_ += "  server lock " + item.relative + "\n";
            return;
        }
    }

    void diskChange()
    {
        namespace fs = std::filesystem;
        if (local_.empty())
            return;
        // A copy, because forgetLocal and moveLocal erase the set's own string while the path is
        // still in use.
        const std::string relative = *any(local_);
        const auto path = state_.local(relative);
        std::error_code error;
        const bool isFolder = fs::is_directory(path, error);
        // local_ is a list of candidates, not proof that something is there. A path no longer on
        // disk is dropped, and the attempt ends.
        if (!fs::exists(path, error)) {
            local_.erase(relative);
            return;
        }
        switch (pick(5)) {
        case 0: { // add
            // When a file was picked, the new item goes beside it, into its folder.
            const auto at = isFolder ? relative : folderOf(relative);
            const auto name = fresh();
            if (pick(3) == 0)
                fs::create_directory(state_.local(at + "/" + name), error);
            else
                std::ofstream(state_.local(at + "/" + name)) << syncedstate::SyncedState::contentOf(pick(20) + 1);
            local_.insert(at + "/" + name);
            log_ += "  disk add " + at + "/" + name + "\n";
            return;
        }
        case 1: { // modify: another size, or the same size with a new time
            if (isFolder)
                return;
            if (pick(2) == 0) {
                std::ofstream(path, std::ios::app) << "more";
            } else {
                const auto size = fs::file_size(path, error);
                std::ofstream(path, std::ios::trunc) << std::string(size, 'Q');
                // The stream is closed at the end of its statement, so the time read here is that
                // of the rewrite. Moving it 7 seconds on must come last, as a later write would
                // set the time anew; it makes the change visible even though the size is the same.
                const auto later = fs::last_write_time(path, error) + std::chrono::seconds(7);
                fs::last_write_time(path, later, error);
            }
            log_ += "  disk modify " + relative + "\n";
            return;
        }
        case 2:
            fs::remove_all(path, error);
            forgetLocal(relative);
            log_ += "  disk delete " + relative + "\n";
            return;
        case 3: { // rename
            const auto to = folderOf(relative) + "/" + fresh();
            fs::rename(path, state_.local(to), error);
            moveLocal(relative, to);
            log_ += "  disk rename " + relative + " -> " + to + "\n";
            return;
        }
        default: { // move into another folder of My Drive
            std::vector<std::string> folders;
            // Targets must be folders on disk now, outside the moved item's subtree and other than
            // its present parent.
            for (const auto& other : local_)
                if (fs::is_directory(state_.local(other), error) && other != relative &&
                    !other.starts_with(relative + "/") && other != folderOf(relative))
                    folders.push_back(other);
            if (folders.empty())
                return;
            const auto into = folders[static_cast<std::size_t>(pick(static_cast<int>(folders.size())))];
            const auto to = into + relative.substr(relative.rfind('/'));
            // A rename would replace a file already standing at the target, so a taken name ends
            // the attempt.
            if (fs::exists(state_.local(to), error))
                return;
            fs::rename(path, state_.local(to), error);
            moveLocal(relative, to);
            log_ += "  disk move " + relative + " -> " + into + "\n";
            return;
        }
        }
    }
    void forgetLocal(const std::string& relative)
    {
        for (auto it = local_.begin(); it != local_.end();)
            it = *it == relative || it->starts_with(relative + "/") ? local_.erase(it) : std::next(it);
    }
    // Does for the disk paths what moveTo does for the service items; a set of plain paths has
    // nothing else to keep in step.
    void moveLocal(const std::string& from, const std::string& to)
    {
        std::vector<std::string> moved;
        for (auto it = local_.begin(); it != local_.end();) {
            if (*it == from || it->starts_with(from + "/")) {
                moved.push_back(to + it->substr(from.size()));
                it = local_.erase(it);
            } else {
                ++it;
            }
        }
        local_.insert(moved.begin(), moved.end());
    }

    syncedstate::SyncedState& state_;
    // Shared with the caller, not owned: each round goes on from where the previous one left the
    // stream.
    std::mt19937& random_;
    std::map<std::string, syncedstate::Item> server_;
    std::set<std::string> local_;
    int counter_ = 0;
    std::string log_;
};

// Differences the two builds may show, each with its reason.
bool differentialAllowed(const std::string& path, const std::string& incremental, const std::string& full)
{
    // The four root folders are never decided on: the change walk marks the personal root as seen on the
    // server, the full build leaves its bits to the disk. Job, state and store state must still agree.
    const bool rootFolder = path.find('/', 1) == std::string::npos;
    // Cuts the last word: "j0 s1 o2 LDS" becomes "j0 s1 o2", which leaves out the position marks.
    // If the folder was handed over, the last word is the kind, so the marks stay in and must
    // agree too.
    const auto decided = [](const std::string& text) { return text.substr(0, text.rfind(' ')); };
    if (rootFolder && decided(incremental) == decided(full))
        return true;
    return false;
}

class IncrementalDifferential : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The manager gets a pointer to a member of this fixture, so TearDown has to take it back
        // before the fixture is destroyed.
        YVDeleteAlertManager::setShared(&confirmations);
        YVPreferences::setDeleteAlertEnable(true);
    }
    void TearDown() override
    {
        YVTreeNodeDetermine::shareManager().setDelegate(nullptr);
        YVDeleteAlertManager::setShared(nullptr);
    }

    // The decision pass over the tree the last build made.
    DifferentialOutcome decide(syncedstate::SyncedState& state)
    {
        // A new recorder for each pass, so hand-overs of the first build cannot count for the
        // second. The local pointer keeps it alive after the delegate is taken away, until its
        // records are read.
        auto engine = std::make_shared<yvtest::RecordingDetermineDelegate>(state.root().string());
        auto& decider = YVTreeNodeDetermine::shareManager();
        decider.setDelegate(engine);
        confirmations.take();
        if (const auto root = syncedstate::SyncedState::tree().getRootNode())
            decider.startDetermineNode(root);
        decider.setDelegate(nullptr);
        return differentialOutcomeOf(*engine, confirmations.take());
    }

    // The rounds of one random stream; false once a round differed.
    bool differentialRun(std::uint32_t seed, int rounds);

    DifferentialConfirmations confirmations;
};

TEST_F(IncrementalDifferential, IncrementalAndFullBuildsLeadToTheSameDecisions)
{
    std::vector<DifferentialRun> runs(std::begin(kDifferentialRuns), std::end(kDifferentialRuns));
    if (const char* given = std::getenv("YV_DIFFERENTIAL_SEED")) {
        const char* rounds = std::getenv("YV_DIFFERENTIAL_ROUNDS");
        // A given seed replaces all the fixed runs, with 10 rounds unless told otherwise; a rounds
        // variable alone has no effect. Text that is not a number reads as 0, and 0 rounds compare
        // nothing.
        runs = {{static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10)), rounds ? std::atoi(rounds) : 10}};
    }
    for (const auto& run : runs) {
        if (!differentialRun(run.seed, run.rounds))
            return;
    }
}

bool IncrementalDifferential::differentialRun(std::uint32_t seed, int rounds)
{
    // One generator for all rounds, so a round depends on every draw before it. To replay round 7,
    // the run must start at round 0 and have at least 8 rounds.
    std::mt19937 random(seed);
    for (int round = 0; round < rounds; ++round) {
        syncedstate::SyncedState state;
        state.setUp();
        state.make();
        DifferentialChanges changes(state, random);
        changes.make(1 + static_cast<int>(random() % kMostChanges));
        // The copy lies beside the sync root, not in it, so the builds do not find it as a local
        // file. It is saved after the changes and before the first build, which gives both builds
        // the same database to start from.
        const auto saved = state.root().parent_path() / "saved.db";
        state.saveDatabase(saved);

        // Cleared just before the incremental build, so the count taken after it belongs to that
        // build alone.
        state.engine()->failures.clear();
        YVTreeNodeManger::buildCacheTree();
        const auto incrementalFailures = state.engine()->failures.size();
        const DifferentialOutcome incremental = decide(state);

        state.restoreDatabase(saved);
        // Without a last sync time the next build is the full one. It is cleared after the
        // restore, so that nothing the restore puts back can undo it.
        state.facade()->setLastSyncTime(std::nullopt, true);
        YVTreeNodeManger::buildCacheTree();
        const DifferentialOutcome full = decide(state);

        const std::string context =
            "seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", changes:\n" + changes.log();
        EXPECT_EQ(incrementalFailures, 0u) << context;
        // The paths of both outcomes are joined, so a node that only one build made is reported
        // against "(no node)" instead of being missed.
        std::set<std::string> paths;
        for (const auto& [path, text] : incremental)
            paths.insert(path);
        for (const auto& [path, text] : full)
            paths.insert(path);
        for (const auto& path : paths) {
            const auto a = incremental.count(path) ? incremental.at(path) : std::string("(no node)");
            const auto b = full.count(path) ? full.at(path) : std::string("(no node)");
            if (a != b && !differentialAllowed(path, a, b))
                ADD_FAILURE() << path << "\n  incremental: " << a << "\n  full:        " << b << "\n" << context;
        }
        // The checks above do not end the function on failure, so the state is torn down in a
        // differing round too. Only then does false tell the test to stop, which leaves the first
        // differing round as the one reported.
        state.tearDown();
        if (HasFailure())
            return false;
    }
    return true;
}

} // namespace
