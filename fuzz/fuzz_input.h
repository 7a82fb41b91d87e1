// The bytes of one fuzz input, taken from the front as the target needs them: small
// numbers that steer a fake device or peer, and runs of bytes. An input that has run out
// gives zeros, so every target ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fuzz
{

class FuzzInput
{
  public:
    FuzzInput(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ == size_; }
    std::size_t left() const { return size_ - at_; }

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16()
    {
        std::uint16_t lo = byte();
        return static_cast<std::uint16_t>(lo | byte() << 8);
    }
    // Up to n bytes (fewer when the input runs out).
    std::span<const std::uint8_t> take(std::size_t n)
    {
        if (n > left())
            n = left();
        std::span<const std::uint8_t> s(data_ + at_, n);
        at_ += n;
        return s;
    }
    std::span<const std::uint8_t> rest() { return take(left()); }
    // The rest as the words of a command line: NUL bytes separate them; at most 64.
    std::vector<std::string> words()
    {
        std::vector<std::string> words(1);
        while (!empty() && words.size() < 64) {
            const std::uint8_t b = byte();
            if (b == 0)
                words.emplace_back();
            else
                words.back() += static_cast<char>(b);
        }
        return words;
    }

  private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

} // namespace fuzz
