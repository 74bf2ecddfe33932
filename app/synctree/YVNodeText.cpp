#include "app/synctree/YVNodeText.h"

#include "platform/core/BlockPool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

// [holders][name length][key code][name][key], made to its exact size. The key code is twice the length
// of the key as stored, plus 1 when it is stored as the bytes its hexadecimal digits spell. A length or
// code below 255 takes one byte, a larger one the byte 255 and four bytes.
struct YVNodeText::Block
{
    YVBlockHolders holders;
    // The lengths and the bytes follow.
    char* texts() { return reinterpret_cast<char*>(this + 1); }
    const char* texts() const { return reinterpret_cast<const char*>(this + 1); }
};

namespace {

constexpr unsigned char kLongTextLength = 255;

std::size_t textLengthBytes(std::size_t length)
{
    return length < kLongTextLength ? 1 : 1 + sizeof(std::uint32_t);
}

char* putTextLength(char* at, std::size_t length)
{
    if (length < kLongTextLength) {
        *at = static_cast<char>(length);
        return at + 1;
    }
    *at = static_cast<char>(kLongTextLength);
    const auto wide = static_cast<std::uint32_t>(length);
    std::memcpy(at + 1, &wide, sizeof wide);
    return at + 1 + sizeof wide;
}

const char* takeTextLength(const char* at, std::size_t& length)
{
    const auto first = static_cast<unsigned char>(*at);
    if (first < kLongTextLength) {
        length = first;
        return at + 1;
    }
    std::uint32_t wide = 0;
    std::memcpy(&wide, at + 1, sizeof wide);
    length = wide;
    return at + 1 + sizeof wide;
}

struct Unpacked
{
    std::string_view name;
    std::string_view key; // as stored
    bool keyAsBytes = false;
};

Unpacked unpack(const char* texts)
{
    std::size_t nameLength = 0;
    std::size_t keyCode = 0;
    const char* at = takeTextLength(takeTextLength(texts, nameLength), keyCode);
    return {{at, nameLength}, {at + nameLength, keyCode / 2}, keyCode % 2 == 1};
}

// The bytes of a block whose header takes `header` bytes.
std::size_t blockBytes(std::size_t header, std::size_t nameLength, std::size_t keyCode)
{
    return header + textLengthBytes(nameLength) + textLengthBytes(keyCode) + nameLength + keyCode / 2;
}

// Blocks live as long as their nodes: small ones are kept in the pool of long-lived blocks, away from the
// short-lived buffers of the sync that makes them.
void* allocateBlock(std::size_t size)
{
    return size <= platform::BlockPool::kLargest ? platform::BlockPool::shared().allocate(size)
                                                 : ::operator new(size);
}

void freeBlock(void* block, std::size_t size) noexcept
{
    if (size <= platform::BlockPool::kLargest)
        platform::BlockPool::shared().free(block, size);
    else
        ::operator delete(block);
}

constexpr char kHexDigits[] = "0123456789abcdef";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Only lowercase digits of an even count: any other text would not read back as it was given.
bool storableAsBytes(std::string_view key)
{
    return !key.empty() && key.size() % 2 == 0 &&
           std::all_of(key.begin(), key.end(), [](char c) { return hexValue(c) >= 0; });
}

void putAsBytes(char* at, std::string_view key)
{
    for (std::size_t index = 0; index < key.size(); index += 2)
        *at++ = static_cast<char>(hexValue(key[index]) << 4 | hexValue(key[index + 1]));
}

bool bytesSpell(std::string_view bytes, std::string_view key)
{
    if (key.size() != bytes.size() * 2)
        return false;
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        const auto byte = static_cast<unsigned char>(bytes[index]);
        if (key[2 * index] != kHexDigits[byte >> 4] || key[2 * index + 1] != kHexDigits[byte & 0xf])
            return false;
    }
    return true;
}

} // namespace

YVNodeText YVNodeText::make(std::string_view name, std::string_view key)
{
    if (name.empty() && key.empty())
        return {};
    const bool asBytes = storableAsBytes(key);
    const std::size_t storedKeyLength = asBytes ? key.size() / 2 : key.size();
    const std::size_t keyCode = storedKeyLength * 2 + (asBytes ? 1 : 0);
    const std::size_t size = blockBytes(sizeof(Block), name.size(), keyCode);
    auto* block = new (allocateBlock(size)) Block;
    char* at = putTextLength(putTextLength(block->texts(), name.size()), keyCode);
    // std::copy, not memcpy: an empty text may have no characters at all (a null data pointer).
    std::copy(name.begin(), name.end(), at);
    if (asBytes)
        putAsBytes(at + name.size(), key);
    else
        std::copy(key.begin(), key.end(), at + name.size());
    return YVNodeText(block);
}

void YVNodeText::retain(Block* block) noexcept
{
    block->holders.add();
}

void YVNodeText::release(Block* block) noexcept
{
    // The block and its texts are one allocation, of the size their lengths give.
    if (block->holders.drop()) {
        const Unpacked texts = unpack(block->texts());
        const std::size_t size =
            blockBytes(sizeof(Block), texts.name.size(), texts.key.size() * 2 + (texts.keyAsBytes ? 1 : 0));
        block->~Block();
        freeBlock(block, size);
    }
}

std::string_view YVNodeText::name() const
{
    return block_.get() ? unpack(block_.get()->texts()).name : std::string_view();
}

std::string YVNodeText::key() const
{
    if (!block_.get())
        return {};
    const Unpacked texts = unpack(block_.get()->texts());
    if (!texts.keyAsBytes)
        return std::string(texts.key);
    std::string key(texts.key.size() * 2, '\0');
    for (std::size_t index = 0; index < texts.key.size(); ++index) {
        const auto byte = static_cast<unsigned char>(texts.key[index]);
        key[2 * index] = kHexDigits[byte >> 4];
        key[2 * index + 1] = kHexDigits[byte & 0xf];
    }
    return key;
}

bool YVNodeText::hasKey(std::string_view key) const
{
    if (!block_.get())
        return key.empty();
    const Unpacked texts = unpack(block_.get()->texts());
    return texts.keyAsBytes ? bytesSpell(texts.key, key) : texts.key == key;
}
