/*
 * Builds, without running git, the parts of git's diff for a file added from nothing: the header
 * with its mode, the content's blob object name, and the body. `new_file_diff` puts the prefixes
 * into the name through `prefixed_name` and hashes "blob <size>\0<content>" through the streaming
 * `Sha1` in `blob_name`. It then stops for an empty file, writes a "Binary files" line when a zero
 * byte falls in the probe window, or writes one hunk that adds every line. The caller puts git's
 * index line between `header` and `body`.
 */
#include "vcs/new_file_diff.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace vcs {

namespace {

// git calls a file binary when a zero byte lies within its first this many bytes.
constexpr size_t kGitBinaryProbeBytes = 8000;

// Left rotation of a 32-bit word; every call passes 1, 5 or 30, so neither shift reaches 32.
std::uint32_t rotated(std::uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

// SHA-1 (FIPS 180-4) of everything added.
class Sha1 {
  public:
    // Bytes are copied into the 64-byte block, and each full block is compressed at once. Any
    // split of the input across calls therefore gives the same digest, and `length_` counts every
    // byte for the padding.
    void add(std::string_view bytes) {
        length_ += bytes.size();
        while (!bytes.empty()) {
            const size_t taken = std::min(bytes.size(), block_.size() - filled_);
            std::memcpy(block_.data() + filled_, bytes.data(), taken);
            filled_ += taken;
            bytes.remove_prefix(taken);
            if (filled_ == block_.size()) compress();
        }
    }

    // Pads the message as SHA-1 requires: 0x80, then zeros until 56 bytes fill the block (going on
    // into a fresh block when more than 56 were already taken), then the bit length in eight
    // big-endian bytes, which completes the block. For "abc" that is 3 bytes, 0x80, 52 zeros and 8
    // length bytes, which makes 64. This changes the state, so it is called once, after the last
    // `add`.
    std::string hex() {
        const std::uint64_t bits = length_ * 8;
        add_byte(0x80);
        while (filled_ != 56) add_byte(0);
        for (int shift = 56; shift >= 0; shift -= 8)
            add_byte(static_cast<unsigned char>(bits >> shift));
        static constexpr char kHex[] = "0123456789abcdef";
        std::string text;
        // Each of the five state words becomes eight hex digits, most significant first: 40
        // characters.
        for (std::uint32_t word : state_) {
            for (int shift = 28; shift >= 0; shift -= 4)
                text.push_back(kHex[(word >> shift) & 0xF]);
        }
        return text;
    }

  private:
    void add_byte(unsigned char byte) {
        block_[filled_++] = byte;
        if (filled_ == block_.size()) compress();
    }

    void compress() {
        // The first 16 schedule words are the block read big-endian; the other 64 are expanded
        // from earlier words.
        std::array<std::uint32_t, 80> w{};
        for (size_t i = 0; i < 16; ++i) {
            w[i] = static_cast<std::uint32_t>(block_[4 * i]) << 24 |
                   static_cast<std::uint32_t>(block_[4 * i + 1]) << 16 |
                   static_cast<std::uint32_t>(block_[4 * i + 2]) << 8 | block_[4 * i + 3];
        }
        for (size_t i = 16; i < 80; ++i)
            w[i] = rotated(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
        // 80 rounds in four groups of 20, each group with its own function and constant.
        for (size_t i = 0; i < 80; ++i) {
            std::uint32_t f = 0;
            std::uint32_t k = 0;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t next = rotated(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotated(b, 30);
            b = a;
            a = next;
        }
        // The block's result is added into the running state, and `filled_` is reset so the next
        // block fills from its start.
        state_[0] += a;
        state_[1] += b;
        state_[2] += c;
        state_[3] += d;
        state_[4] += e;
        filled_ = 0;
    }

    std::array<std::uint32_t, 5> state_ = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                           0xC3D2E1F0};
    std::array<unsigned char, 64> block_{};
    // `filled_` counts the bytes waiting in `block_`; `length_` counts every byte added.
    size_t filled_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace

// A name counts as quoted only with at least two characters and a quote at each end, so a lone '"'
// gets the prefix outside. For example, "\"x\"" with "b/" gives "\"b/x\"".
std::string prefixed_name(std::string_view prefix, std::string_view name) {
    std::string written;
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        written.push_back('"');
        written.append(prefix);
        written.append(name.substr(1));
    } else {
        written.append(prefix);
        written.append(name);
    }
    return written;
}

std::string blob_name(std::string_view content) {
    Sha1 sha;
    sha.add("blob ");
    sha.add(std::to_string(content.size()));
    // An explicit length of one is needed: built from the literal alone, the view would stop at
    // the NUL and be empty. Empty content hashes "blob 0" followed by the NUL.
    sha.add(std::string_view("\0", 1));
    sha.add(content);
    return sha.hex();
}

NewFileDiff new_file_diff(std::string_view name, std::string_view path, bool executable,
                          std::string_view content) {
    NewFileDiff diff;
    const std::string to_name = prefixed_name("b/", name);
    diff.header = "diff --git " + prefixed_name("a/", name) + " " + to_name + "\nnew file mode " +
                  (executable ? "100755" : "100644") + "\n";
    diff.blob = blob_name(content);
    // An empty file gets only the header and blob; git writes no hunk for it.
    if (content.empty()) return diff;
    // `substr` clamps to the content's size, so a shorter file is probed whole.
    if (content.substr(0, kGitBinaryProbeBytes).find('\0') != std::string_view::npos) {
        diff.body = "Binary files /dev/null and " + to_name + " differ\n";
        return diff;
    }

    // Lines are the line feeds, plus one for an unterminated last line: "a\nb" gives 2 and "a\n"
    // gives 1.
    size_t line_count = 0;
    for (char c : content) line_count += c == '\n' ? 1 : 0;
    const bool final_line_feed = content.back() == '\n';
    if (!final_line_feed) ++line_count;

    std::string& body = diff.body;
    body.reserve(content.size() + line_count + 128);
    // git marks a name holding a blank with a tab after it, so the name's end is plain to see.
    body.append("--- /dev/null\n+++ ");
    body.append(to_name);
    // The blank is looked for in the raw path bytes, not in the possibly quoted name.
    if (path.find(' ') != std::string_view::npos) body.push_back('\t');
    // git writes a one-line range without the count: "+1" rather than "+1,1"; three lines give
    // "+1,3".
    body.append(line_count == 1 ? "\n@@ -0,0 +1 @@\n"
                                : "\n@@ -0,0 +1," + std::to_string(line_count) + " @@\n");
    size_t start = 0;
    // Each line is copied with its own line feed, or without one for an unterminated last line,
    // behind a '+'.
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        end = end == std::string_view::npos ? content.size() : end + 1;
        body.push_back('+');
        body.append(content.substr(start, end - start));
        start = end;
    }
    // The unterminated last line gets a line feed, then git's marker line.
    if (!final_line_feed) body.append("\n\\ No newline at end of file\n");
    return diff;
}

}  // namespace vcs
