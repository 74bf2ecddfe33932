/*
 * Keeps path names as a tree and finds each node by its parent and name through one hash table. A
 * path is walked name by name from a nameless top node, unless one of two remembered folders
 * supplies the start. Interning makes missing nodes, and nothing holds a new one until it gets a
 * status, a filing, a pin or a child. Releasing frees a node that nothing holds and then its
 * parents upward; freed ids are handed out again, so an id must not be used after its release.
 */
#include "app/finder/channel/BadgePathTree.h"

#include <functional>

namespace {

// A power of two, and growing doubles it, so size minus one serves as the mask that wraps slot
// numbers.
constexpr std::size_t kFirstSlots = 16;
// Its low half would be the id kNone, which is no node's id, so it cannot be mistaken for an
// entry.
constexpr std::uint64_t kEmptySlot = ~std::uint64_t{0};

// A slot holds the node and its hash, so a search compares hashes without reading the nodes.
std::uint64_t slotOf(std::uint32_t id, std::uint32_t hash)
{
    // The hash takes the high half and the id the low half: id 5 with hash 2 gives
    // 0x0000000200000005.
    return (static_cast<std::uint64_t>(hash) << 32) | id;
}

std::uint32_t idIn(std::uint64_t slot)
{
    return static_cast<std::uint32_t>(slot);
}

std::uint32_t hashIn(std::uint64_t slot)
{
    return static_cast<std::uint32_t>(slot >> 32);
}

} // namespace

BadgePathTree::BadgePathTree()
{
    clear();
}

void BadgePathTree::clear()
{
    nodes_.clear();
    nodes_.emplace_back();
    // The top node takes index 0, which is kTop. It has no slot in the table and is not counted in
    // used_.
    nodes_.front().flags = kInUse;
    freeHead_ = kNone;
    used_ = 0;
    memo_ = {};
    // A fresh table, not the emptied one: after a clear of many paths its room goes back too.
    std::vector<std::uint64_t>(kFirstSlots, kEmptySlot).swap(slots_);
}

std::uint32_t BadgePathTree::hashOf(Id parent, std::string_view name)
{
    // The parent's id is mixed in because the same name under two folders must give two nodes. The
    // shifts and multiplications spread the bits, since a slot is picked from the low ones alone.
    std::uint64_t hash =
        std::hash<std::string_view>{}(name) ^ (static_cast<std::uint64_t>(parent) * 0x9E3779B97F4A7C15u);
    hash ^= hash >> 29;
    hash *= 0xBF58476D1CE4E5B9u;
    hash ^= hash >> 32;
    return static_cast<std::uint32_t>(hash);
}

BadgePathTree::Id BadgePathTree::findChild(Id parent, std::string_view name, std::uint32_t hash) const
{
    const std::size_t mask = slots_.size() - 1;
    // An empty slot ends the probe. There always is one, as insertSlot() grows the table before it
    // fills.
    for (std::size_t slot = hash & mask; slots_[slot] != kEmptySlot; slot = (slot + 1) & mask) {
        if (hashIn(slots_[slot]) != hash)
            continue;
        const Node& node = nodes_[idIn(slots_[slot])];
        // Different pairs can share a 32-bit hash, so parent and name decide.
        if (node.parent == parent && node.name == name)
            return idIn(slots_[slot]);
    }
    return kNone;
}

BadgePathTree::Id BadgePathTree::find(std::string_view path) const
{
    // A folder's own badge is looked up after its children's.
    if (const Id folder = rememberedFolder(path); folder != kNone)
        return folder;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) {
        if (const Id folder = rememberedFolder(path.substr(0, slash)); folder != kNone) {
            const std::string_view name = path.substr(slash + 1);
            // With the folder known, a miss here is final: the name can have no node elsewhere.
            // For "/a/b" only "b" is looked up when "/a" is remembered.
            return findChild(folder, name, hashOf(folder, name));
        }
    }
    return walk(path);
}

BadgePathTree::Id BadgePathTree::intern(std::string_view path)
{
    if (const Id folder = rememberedFolder(path); folder != kNone)
        return folder;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return walkMaking(path);
    // Cut at its last '/', a path is its folder's path and one more name: the same nodes as a walk of the whole.
    const std::string_view folderPath = path.substr(0, slash);
    Id folder = rememberedFolder(folderPath);
    if (folder == kNone)
        folder = walkMaking(folderPath);
    // Interning several paths of one folder in a row thus walks that folder once.
    rememberFolder(folderPath, folder);
    return childMaking(folder, path.substr(slash + 1));
}

BadgePathTree::Id BadgePathTree::walk(std::string_view path) const
{
    Id id = kTop;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        // Without a further '/', the count is npos and substr takes the rest. "/a" gives "" and
        // then "a"; an empty text gives one empty name.
        const std::string_view name = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        id = findChild(id, name, hashOf(id, name));
        if (id == kNone || slash == std::string_view::npos)
            return id;
        start = slash + 1;
    }
}

BadgePathTree::Id BadgePathTree::walkMaking(std::string_view path)
{
    Id id = kTop;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        id = childMaking(id, path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos)
            return id;
        start = slash + 1;
    }
}

BadgePathTree::Id BadgePathTree::childMaking(Id parent, std::string_view name)
{
    const std::uint32_t hash = hashOf(parent, name);
    const Id child = findChild(parent, name, hash);
    return child != kNone ? child : makeChild(parent, name, hash);
}

BadgePathTree::Id BadgePathTree::rememberedFolder(std::string_view folder) const
{
    for (const FolderMemo& memo : memo_) {
        // A forgotten entry keeps its old text, so its id must be checked before the path.
        if (memo.id != kNone && memo.path == folder)
            return memo.id;
    }
    return kNone;
}

void BadgePathTree::rememberFolder(std::string_view folder, Id id)
{
    if (memo_[0].id == id && memo_[0].path == folder)
        return;
    // The older entry is overwritten, or kept when it already is this folder, and the swap then
    // puts it first.
    if (!(memo_[1].id == id && memo_[1].path == folder))
        memo_[1].path.assign(folder);
    memo_[1].id = id;
    std::swap(memo_[0], memo_[1]);
}

BadgePathTree::Id BadgePathTree::makeChild(Id parent, std::string_view name, std::uint32_t hash)
{
    Id id = freeHead_;
    if (id != kNone) {
        // Free nodes are chained through nextSibling, so the next one must be read before the
        // field is set below.
        freeHead_ = nodes_[id].nextSibling;
    } else {
        id = static_cast<Id>(nodes_.size());
        nodes_.emplace_back();
    }
    Node& node = nodes_[id];
    node.name.assign(name);
    node.parent = parent;
    node.firstChild = kNone;
    node.previousSibling = kNone;
    // New children go to the front of the parent's list, so siblings are visited newest first.
    node.nextSibling = nodes_[parent].firstChild;
    node.pins = 0;
    node.status = 0;
    node.flags = kInUse;
    if (node.nextSibling != kNone)
        nodes_[node.nextSibling].previousSibling = id;
    nodes_[parent].firstChild = id;
    // Counted before insertSlot(), whose fill test therefore already includes this node.
    ++used_;
    insertSlot(id, hash);
    return id;
}

std::string BadgePathTree::pathOf(Id id) const
{
    std::vector<Id> chain;
    std::size_t length = 0;
    // Names are gathered from the node upward and joined in reverse. The nodes "" and "a" give
    // "/a", and the top node gives an empty text.
    for (; id != kTop; id = nodes_[id].parent) {
        chain.push_back(id);
        length += nodes_[id].name.size() + 1;
    }
    std::string path;
    path.reserve(length);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin())
            path += '/';
        path += nodes_[*it].name;
    }
    return path;
}

void BadgePathTree::setStatus(Id id, std::uint16_t status)
{
    nodes_[id].status = status;
    // The flag tells a stored status of 0 from no status at all.
    nodes_[id].flags |= kHasStatus;
}

void BadgePathTree::clearStatus(Id id)
{
    nodes_[id].status = 0;
    nodes_[id].flags &= static_cast<std::uint8_t>(~kHasStatus);
}

void BadgePathTree::setFiled(Id id, bool filed)
{
    if (filed)
        nodes_[id].flags |= kFiled;
    else
        nodes_[id].flags &= static_cast<std::uint8_t>(~kFiled);
}

bool BadgePathTree::isHeld(const Node& node) const
{
    // A child counts as a hold, so a folder node outlives its own status while anything is below
    // it.
    return (node.flags & (kHasStatus | kFiled)) != 0 || node.pins != 0 || node.firstChild != kNone;
}

void BadgePathTree::release(Id id)
{
    // Freeing the last child may leave its parent unheld, so the loop climbs until a node is held
    // or the top is reached. An id already freed and not yet reused ends it at once.
    while (id != kTop && id != kNone && (nodes_[id].flags & kInUse) && !isHeld(nodes_[id])) {
        // Read first, because freeNode() clears the parent.
        const Id parent = nodes_[id].parent;
        freeNode(id);
        id = parent;
    }
}

void BadgePathTree::freeNode(Id id)
{
    // A freed node's id is given to the next name made: a folder remembered under it is forgotten.
    for (FolderMemo& memo : memo_) {
        if (memo.id == id)
            memo.id = kNone;
    }
    Node& node = nodes_[id];
    // Must come before the name and parent are cleared: the slot is found by hashing them again.
    eraseSlot(id);
    if (node.previousSibling != kNone)
        nodes_[node.previousSibling].nextSibling = node.nextSibling;
    else
        nodes_[node.parent].firstChild = node.nextSibling;
    if (node.nextSibling != kNone)
        nodes_[node.nextSibling].previousSibling = node.previousSibling;
    // The name's own room goes back at once, not when the node is used again.
    std::string().swap(node.name);
    node.parent = kNone;
    node.previousSibling = kNone;
    node.flags = 0;
    // The sibling links were mended above, so the field is free to carry the chain.
    node.nextSibling = freeHead_;
    freeHead_ = id;
    --used_;
}

void BadgePathTree::insertSlot(Id id, std::uint32_t hash)
{
    // At most three quarters full.
    if ((used_ + 1) * 4 > slots_.size() * 3)
        grow();
    // Taken after a possible grow(), which changes the size. With 16 slots the twelfth node
    // triggers it: (12 + 1) * 4 is 52, above 48.
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash & mask;
    while (slots_[slot] != kEmptySlot)
        slot = (slot + 1) & mask;
    slots_[slot] = slotOf(id, hash);
}

void BadgePathTree::grow()
{
    std::vector<std::uint64_t> bigger(slots_.size() * 2, kEmptySlot);
    const std::size_t mask = bigger.size() - 1;
    for (const std::uint64_t entry : slots_) {
        if (entry == kEmptySlot)
            continue;
        // Each entry's place depends on the table's size, so all are placed anew, from the stored
        // hash without reading nodes.
        std::size_t slot = hashIn(entry) & mask;
        while (bigger[slot] != kEmptySlot)
            slot = (slot + 1) & mask;
        bigger[slot] = entry;
    }
    slots_.swap(bigger);
}

void BadgePathTree::eraseSlot(Id id)
{
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = hashOf(nodes_[id].parent, nodes_[id].name) & mask;
    // The id must be in the table; no empty slot stops this search.
    while (idIn(slots_[hole]) != id)
        hole = (hole + 1) & mask;
    // Later entries of the same run move up into the hole unless their own slot lies after it.
    for (std::size_t next = (hole + 1) & mask; slots_[next] != kEmptySlot; next = (next + 1) & mask) {
        const std::size_t home = hashIn(slots_[next]) & mask;
        // The second form covers a run that wraps past the end. With hole 15 and next 1, an entry
        // whose home is 0 stays, while one whose home is 14 moves to 15, or a probe would stop at
        // the hole before reaching it.
        const bool staysPut = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (staysPut)
            continue;
        slots_[hole] = slots_[next];
        hole = next;
    }
    slots_[hole] = kEmptySlot;
}
