#pragma once
// The decoded pixels of a texture. Many materials may name one image: their
// textures then hold one buffer between them, so the memory an import takes
// follows the images it decoded, not the number of materials that name them.
// A copy shares the buffer; the buffer is never written while shared (Edit
// gives the texture a buffer of its own first).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vesk_uv::io {

class TexturePixels {
public:
    TexturePixels() = default;
    TexturePixels(std::vector<uint8_t> bytes) { *this = std::move(bytes); }
    TexturePixels& operator=(std::vector<uint8_t> bytes) {
        if (bytes.empty()) shared_.reset();
        else shared_ = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
        return *this;
    }

    const std::vector<uint8_t>& Bytes() const { return shared_ ? *shared_ : Empty(); }
    const uint8_t* data() const { return Bytes().data(); }
    size_t size() const { return Bytes().size(); }
    bool empty() const { return size() == 0; }
    const uint8_t& operator[](size_t i) const { return Bytes()[i]; }
    void clear() { shared_.reset(); }

    // A buffer to write, this texture's own (copied when it was shared).
    std::vector<uint8_t>& Edit() {
        if (!shared_ || shared_.use_count() > 1) shared_ = std::make_shared<std::vector<uint8_t>>(Bytes());
        return *shared_;
    }
    // True when both hold the same buffer (not merely equal bytes).
    bool SharesBufferWith(const TexturePixels& other) const { return shared_ && shared_ == other.shared_; }

    friend bool operator==(const TexturePixels& a, const TexturePixels& b) { return a.Bytes() == b.Bytes(); }
    friend bool operator==(const TexturePixels& a, const std::vector<uint8_t>& b) { return a.Bytes() == b; }

private:
    static const std::vector<uint8_t>& Empty() {
        static const std::vector<uint8_t> none;
        return none;
    }
    std::shared_ptr<std::vector<uint8_t>> shared_;
};

}  // namespace vesk_uv::io
