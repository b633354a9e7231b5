// Streams over bytes in memory, for tests of the stream-based modules.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace quarn::testing {

struct stream_closer {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using stream_ptr = std::unique_ptr<std::FILE, stream_closer>;

// A read-only stream over bytes, zero bytes included.
struct memory_stream {
    explicit memory_stream(std::string bytes)
        : bytes_(std::move(bytes) + '\0'), // fmemopen refuses a size of zero
          stream_(fmemopen(bytes_.data(), bytes_.size() - 1, "rb")) {}
    std::FILE* get() const { return stream_.get(); }

  private:
    std::string bytes_;
    stream_ptr stream_;
};

// Everything written to a stream so far.
inline std::string written_bytes(std::FILE* stream) {
    std::fflush(stream);
    std::string bytes;
    std::rewind(stream);
    for (int byte; (byte = std::getc(stream)) != EOF;)
        bytes.push_back(static_cast<char>(byte));
    return bytes;
}

} // namespace quarn::testing
