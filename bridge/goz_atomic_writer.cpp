#include "bridge/goz_atomic_writer.h"

#include "bridge/goz_format.h"

namespace vesk_uv::io {

bool GoZAtomicWriter::Open(const std::filesystem::path& target) {
    target_path_ = target;
    // A name of its own per write (created exclusive): two write-backs of
    // the same SubTool at once must not share, and empty, one temp file.
    temp_path_ = target;
    temp_path_ += ".tmp";
    committed_ = false;
    buffer_.clear();
    buffer_.reserve(kBufferBytes);
    if (!file_.Open(target_path_.string(), nullptr)) return false;
    temp_path_ = file_.temp_path();
    return true;
}

bool GoZAtomicWriter::Flush() {
    if (buffer_.empty()) return true;
    const bool ok = file_.Write(buffer_.data(), buffer_.size(), nullptr);
    buffer_.clear();
    return ok;
}

bool GoZAtomicWriter::Write(const void* data, size_t length) {
    if (length == 0) return true;
    if (!file_.is_open()) {
        buffer_.clear();
        return false;
    }
    if (length > kBufferBytes - 1) {
        if (!Flush()) return false;
        return file_.Write(data, length, nullptr);
    }
    if (buffer_.size() + length > kBufferBytes && !Flush()) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    buffer_.insert(buffer_.end(), p, p + length);
    return true;
}

bool GoZAtomicWriter::Commit(std::string* error) {
    if (!Flush()) {
        if (error) *error = "Failed flushing GoZ temp file: " + PathText(temp_path_);
        file_.Abandon();
        return false;
    }
    std::string why;
    if (!file_.Commit(&why)) {
        if (error) *error = "Failed replacing GoZ file atomically: " + PathText(target_path_);
        return false;
    }
    committed_ = true;
    return true;
}

bool WriteTextFileUtf8(const std::filesystem::path& path, const std::string& text, std::string* error) {
    GoZAtomicWriter w;
    if (!w.Open(path)) {
        if (error) *error = "Failed to create temp GoZ file: " + PathText(w.temp_path());
        return false;
    }
    if (!w.Write(text.data(), text.size())) {
        if (error) *error = "Failed writing text file: " + PathText(path);
        return false;
    }
    return w.Commit(error);
}

}  // namespace vesk_uv::io
