#include "app/synctree/YVNodeText.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

// [holders][name length][key length][name][key], made to its exact size. A length below 255 takes one
// byte, a longer one the byte 255 and four bytes.
struct YVNodeText::Block
{
    std::atomic<std::uint32_t> holders{1};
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
    std::string_view key;
};

Unpacked unpack(const char* texts)
{
    std::size_t nameLength = 0;
    std::size_t keyLength = 0;
    const char* at = takeTextLength(takeTextLength(texts, nameLength), keyLength);
    return {{at, nameLength}, {at + nameLength, keyLength}};
}

} // namespace

YVNodeText YVNodeText::make(std::string_view name, std::string_view key)
{
    if (name.empty() && key.empty())
        return {};
    const std::size_t size =
        sizeof(Block) + textLengthBytes(name.size()) + textLengthBytes(key.size()) + name.size() + key.size();
    // The block and its texts are one allocation; release() ends the block and gives the memory back.
    auto* block = new (::operator new(size)) Block;
    char* at = putTextLength(putTextLength(block->texts(), name.size()), key.size());
    std::memcpy(at, name.data(), name.size());
    std::memcpy(at + name.size(), key.data(), key.size());
    return YVNodeText(block);
}

YVNodeText::YVNodeText(const YVNodeText& other) noexcept : block_(other.block_)
{
    if (block_)
        block_->holders.fetch_add(1, std::memory_order_relaxed);
}

YVNodeText::YVNodeText(YVNodeText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}

YVNodeText& YVNodeText::operator=(const YVNodeText& other) noexcept
{
    YVNodeText copy(other);
    std::swap(block_, copy.block_);
    return *this;
}

YVNodeText& YVNodeText::operator=(YVNodeText&& other) noexcept
{
    YVNodeText taken(std::move(other));
    std::swap(block_, taken.block_);
    return *this;
}

YVNodeText::~YVNodeText()
{
    release();
}

void YVNodeText::release() noexcept
{
    if (block_ && block_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block_->~Block();
        ::operator delete(block_);
    }
    block_ = nullptr;
}

std::string_view YVNodeText::name() const
{
    return block_ ? unpack(block_->texts()).name : std::string_view();
}

std::string_view YVNodeText::key() const
{
    return block_ ? unpack(block_->texts()).key : std::string_view();
}
