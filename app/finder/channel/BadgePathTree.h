#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The paths the helper's badge cache knows, each kept once: a node per name with its parent, so a path costs
// one name instead of a whole copy in the cache and another in its folder's child set. Any text is a path
// here: it is cut at every '/', empty names included ("/a/" is "", "a", ""), so every text has one node and
// gives it back unchanged. A node carries what the cache holds of its path: a status, whether the path is
// filed as a child of its parent's path, and how many other uses hold it (pins). A node that has none of these
// and no children is freed by release(). Not locked: its owner serialises the calls.
class BadgePathTree
{
public:
    using Id = std::uint32_t;
    static constexpr Id kNone = std::numeric_limits<Id>::max();

    BadgePathTree();

    // The node of a path; kNone when it has none.
    Id find(std::string_view path) const;
    // The node of a path, made (with any missing parents) when it has none.
    Id intern(std::string_view path);
    std::string pathOf(Id id) const;
    // The parent's node; for the first name of a path, a node that no path has (never kNone).
    Id parentOf(Id id) const { return nodes_[id].parent; }
    const std::string& nameOf(Id id) const { return nodes_[id].name; }

    bool hasStatus(Id id) const { return (nodes_[id].flags & kHasStatus) != 0; }
    std::uint16_t status(Id id) const { return nodes_[id].status; }
    void setStatus(Id id, std::uint16_t status);
    void clearStatus(Id id);
    // Whether the path is filed as a child of its parent's path.
    bool isFiled(Id id) const { return (nodes_[id].flags & kFiled) != 0; }
    void setFiled(Id id, bool filed);
    void pin(Id id) { ++nodes_[id].pins; }
    void unpin(Id id) { --nodes_[id].pins; }

    // Frees the node when nothing holds it any more, then its parents likewise.
    void release(Id id);
    void clear();
    // Nodes in use (paths and their parents).
    std::size_t size() const { return used_; }

    // Calls visit(child) for each child node; the visit must free nothing.
    template <class Visit> void forEachChild(Id id, const Visit& visit) const
    {
        for (Id child = nodes_[id].firstChild; child != kNone; child = nodes_[child].nextSibling)
            visit(child);
    }
    // Calls visit(id, path) for every node, parents before children; the visit must change nothing.
    template <class Visit> void forEachNode(const Visit& visit) const { forEachNodeUnder(kTop, std::string(), visit); }
    // The same for the nodes below those reached from the top by `names`, one name a level: at each level the
    // children of the nodes reached so far whose names sameName(child's name, the level's name) accepts. More
    // than one child of a node may be accepted (the same name in two spellings).
    template <class SameName, class Visit>
    void forEachNodeBelow(const std::vector<std::string_view>& names, const SameName& sameName,
                          const Visit& visit) const
    {
        std::vector<Id> reached{kTop};
        for (const std::string_view name : names) {
            std::vector<Id> next;
            for (const Id id : reached)
                forEachChild(id, [&](Id child) {
                    if (sameName(nodes_[child].name, name))
                        next.push_back(child);
                });
            reached.swap(next);
        }
        for (const Id id : reached)
            forEachNodeUnder(id, id == kTop ? std::string() : pathOf(id), visit);
    }

private:
    static constexpr Id kTop = 0;
    static constexpr std::uint8_t kHasStatus = 1;
    static constexpr std::uint8_t kFiled = 2;
    static constexpr std::uint8_t kInUse = 4;

    struct Node
    {
        std::string name;
        Id parent = kNone;
        Id firstChild = kNone;
        Id nextSibling = kNone; // the next free node while free
        Id previousSibling = kNone;
        std::uint32_t pins = 0;
        std::uint16_t status = 0;
        std::uint8_t flags = 0;
    };

    // A folder whose node a path's lookup found or made.
    struct FolderMemo
    {
        std::string path;
        Id id = kNone;
    };

    // Calls visit(id, path) for every node below `top`, whose path is `path`, parents before children.
    template <class Visit> void forEachNodeUnder(Id top, std::string path, const Visit& visit) const
    {
        // (node, length of its parent's path); the first names of paths have no '/' before them.
        std::vector<std::pair<Id, std::size_t>> stack;
        const std::size_t base = top == kTop ? std::string::npos : path.size();
        forEachChild(top, [&stack, base](Id child) { stack.emplace_back(child, base); });
        while (!stack.empty()) {
            const auto [id, parentLength] = stack.back();
            stack.pop_back();
            if (parentLength == std::string::npos) {
                path = nodes_[id].name;
            } else {
                path.resize(parentLength);
                path += '/';
                path += nodes_[id].name;
            }
            visit(id, static_cast<const std::string&>(path));
            const std::size_t length = path.size();
            forEachChild(id, [&stack, length](Id child) { stack.emplace_back(child, length); });
        }
    }

    static std::uint32_t hashOf(Id parent, std::string_view name);
    Id findChild(Id parent, std::string_view name, std::uint32_t hash) const;
    // The parent's child of that name, made when it has none.
    Id childMaking(Id parent, std::string_view name);
    // The node of a path walked name by name from the top; the second makes what is missing.
    Id walk(std::string_view path) const;
    Id walkMaking(std::string_view path);
    Id rememberedFolder(std::string_view folder) const;
    void rememberFolder(std::string_view folder, Id id);
    Id makeChild(Id parent, std::string_view name, std::uint32_t hash);
    bool isHeld(const Node& node) const;
    void freeNode(Id id);
    void insertSlot(Id id, std::uint32_t hash);
    void eraseSlot(Id id);
    void grow();

    // A deque: growing never copies the nodes (nor needs twice their room for a moment).
    std::deque<Node> nodes_;
    Id freeHead_ = kNone;
    std::size_t used_ = 0;
    // Open addressing, linear probing: the node of (parent, name) is found from its hash; each slot holds a node
    // and its hash.
    std::vector<std::uint64_t> slots_;
    // The folders of the last two paths interned, the newer first. Badges come folder by folder, and each
    // one's path is looked up beside its folder's: most lookups then walk only their last name. Changed only
    // by the calls that change the tree, so lookups that run at once only read it.
    std::array<FolderMemo, 2> memo_;
};
