#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torv::updater {

// A minisign public key: the base64 line of a minisign.pub file ("Ed", key id, Ed25519 key).
struct MinisignPublicKey {
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 32> key{};
};

// A parsed .minisig file: the signature of the file (over its BLAKE2b-512 hash when prehashed),
// the trusted comment and the global signature over signature and trusted comment.
struct MinisignSignature {
    bool prehashed = true;
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment;
    std::array<std::uint8_t, 64> globalSignature{};
};

enum class SignatureCheck {
    Valid,
    Missing,   // no signature file, or an empty one
    Malformed, // not in the minisign layout
    OtherKey,  // signed with a key whose id is not the configured one
    Invalid,   // the signature or the trusted comment's signature does not verify
    OtherFile, // the trusted comment names another file
    NoFile,    // the trusted comment names no file
};

// The key of a "KEY" line: the base64 text alone, or the two lines of a minisign.pub file.
std::optional<MinisignPublicKey> parseMinisignPublicKey(std::string_view text);

// The four lines of a .minisig file; LF or CR LF line ends. Only the "ED" (prehashed) and the
// legacy "Ed" algorithms are known.
std::optional<MinisignSignature> parseMinisignSignature(std::string_view text);

// Checks data against the text of its .minisig. The trusted comment must carry a "file:<name>"
// field naming fileName (minisign's default comment is "timestamp:<seconds>\tfile:<name>", with
// "\thashed" since minisign 0.11), so that one signed file cannot be served in place of another.
SignatureCheck verifyMinisign(const MinisignPublicKey &key, std::string_view signatureText,
                              std::string_view data, std::string_view fileName);

// The "timestamp:<seconds>" field of a trusted comment; none when it is missing or is not a
// number of at most 64 bits.
std::optional<std::uint64_t> trustedTimestamp(std::string_view trustedComment);

// SHA-256 computed piece by piece, for data that is never held whole.
class Sha256 {
  public:
    Sha256();
    void add(const void *data, std::size_t size);
    // The hash of everything added, as 64 small hexadecimal digits; ends the computation.
    std::string hex();

  private:
    alignas(16) unsigned char m_state[128];
};

// The SHA-256 of data as 64 small hexadecimal digits.
std::string sha256Hex(std::string_view data);

} // namespace torv::updater
