/*
 * Parses and checks minisign public keys and signatures with libsodium, and computes SHA-256
 * digests. A key text is one base64 line, optionally after an untrusted comment; a signature text
 * is four lines: untrusted comment, signature, trusted comment and global signature.
 * verifyMinisign parses the signature and matches its key id. It then checks the Ed25519 signature
 * over the data, or over the data's BLAKE2b hash for the prehashed form, and the global signature
 * over the signature and trusted comment. Last, it requires the comment's file: field to name the
 * expected file.
 */
#include "minisign.h"

#include "common/text_view.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace torv::updater {

namespace {

void initSodium()
{
    // The static runs sodium_init once per process; a failure is kept, so every later call throws
    // as well.
    static const int rc = sodium_init();
    if (rc < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

// The whole text must be base64 of exactly size bytes.
bool decodeExact(std::string_view text, std::uint8_t *out, std::size_t size)
{
    // Base64 of n bytes needs at most 4*ceil(n/3) characters, e.g. 56 for the 42-byte key and 100
    // for 74 bytes; longer text is rejected before decoding.
    if (text.empty() || text.size() > 4 * ((size + 2) / 3))
        return false;
    std::size_t len = 0;
    const char *end = nullptr;
    if (sodium_base642bin(out, size, text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    // len catches text that decodes to fewer bytes, and end catches trailing characters where the
    // decoder stopped.
    return len == size && end == text.data() + text.size();
}

std::string_view stripCr(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// The next line of text from pos on, without its line end; pos moves past the line end.
std::optional<std::string_view> nextLine(std::string_view text, std::size_t &pos)
{
    if (pos >= text.size())
        return std::nullopt;
    const auto nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    return stripCr(line);
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The value of the first field of a trusted comment that begins with name (fields are separated
// by tabs), if any.
std::optional<std::string_view> trustedField(std::string_view comment, std::string_view name)
{
    std::size_t pos = 0;
    while (pos <= comment.size()) {
        const auto tab = comment.find('\t', pos);
        const std::string_view field =
            comment.substr(pos, tab == std::string_view::npos ? std::string_view::npos : tab - pos);
        // Only the first matching field counts; a later field of the same name is ignored.
        if (field.substr(0, name.size()) == name)
            return field.substr(name.size());
        if (tab == std::string_view::npos)
            break;
        pos = tab + 1;
    }
    return std::nullopt;
}

} // namespace

std::optional<MinisignPublicKey> parseMinisignPublicKey(std::string_view text)
{
    initSodium();
    std::size_t pos = 0;
    std::optional<std::string_view> line = nextLine(text, pos);
    // A key's untrusted comment line is optional; the next line, or else the first, must be the
    // key itself.
    if (line && line->substr(0, kUntrusted.size()) == kUntrusted)
        line = nextLine(text, pos);
    if (!line)
        return std::nullopt;
    // A public key decodes to 42 bytes: the two bytes "Ed", an 8-byte key id and a 32-byte Ed25519
    // key.
    std::uint8_t raw[42];
    if (!decodeExact(trim(*line), raw, sizeof raw) || raw[0] != 'E' || raw[1] != 'd')
        return std::nullopt;
    // Nothing but blank lines may follow.
    while (auto rest = nextLine(text, pos))
        if (!trim(*rest).empty())
            return std::nullopt;
    MinisignPublicKey key;
    std::memcpy(key.keyId.data(), raw + 2, 8);
    std::memcpy(key.key.data(), raw + 10, 32);
    return key;
}

std::optional<MinisignSignature> parseMinisignSignature(std::string_view text)
{
    initSodium();
    std::size_t pos = 0;
    const auto untrusted = nextLine(text, pos);
    const auto sigLine = nextLine(text, pos);
    const auto trusted = nextLine(text, pos);
    const auto globalLine = nextLine(text, pos);
    if (!untrusted || !sigLine || !trusted || !globalLine)
        return std::nullopt;
    if (untrusted->substr(0, kUntrusted.size()) != kUntrusted ||
        trusted->substr(0, kTrusted.size()) != kTrusted)
        return std::nullopt;
    // The signature line decodes to 74 bytes: "ED" for the prehashed form or "Ed" for the plain
    // one, an 8-byte key id and the 64-byte signature.
    std::uint8_t raw[74];
    if (!decodeExact(trim(*sigLine), raw, sizeof raw))
        return std::nullopt;
    MinisignSignature sig;
    if (raw[0] == 'E' && raw[1] == 'D')
        sig.prehashed = true;
    else if (raw[0] == 'E' && raw[1] == 'd')
        sig.prehashed = false;
    else
        return std::nullopt;
    std::memcpy(sig.keyId.data(), raw + 2, 8);
    std::memcpy(sig.signature.data(), raw + 10, 64);
    // Everything after the prefix is kept, tabs included, because the global signature covers
    // these exact bytes.
    sig.trustedComment = std::string(trusted->substr(kTrusted.size()));
    if (!decodeExact(trim(*globalLine), sig.globalSignature.data(), sig.globalSignature.size()))
        return std::nullopt;
    return sig;
}

SignatureCheck verifyMinisign(const MinisignPublicKey &key, std::string_view signatureText,
                              std::string_view data, std::string_view fileName)
{
    initSodium();
    if (trim(signatureText).empty())
        return SignatureCheck::Missing;
    const auto sig = parseMinisignSignature(signatureText);
    if (!sig)
        return SignatureCheck::Malformed;
    // A different key id means another key signed the file, so no verification is tried.
    if (sig->keyId != key.keyId)
        return SignatureCheck::OtherKey;

    int rc;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    if (sig->prehashed) {
        // The prehashed form signs the 64-byte BLAKE2b hash of the data rather than the data
        // itself.
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
        rc = crypto_sign_verify_detached(sig->signature.data(), hash, sizeof hash, key.key.data());
    } else {
        rc = crypto_sign_verify_detached(sig->signature.data(), bytes, data.size(), key.key.data());
    }
    if (rc != 0)
        return SignatureCheck::Invalid;

    // The global signature covers the 64 signature bytes followed by the trusted comment, so any
    // change to the comment, its file name or timestamp included, fails this check.
    std::vector<unsigned char> signedComment(sig->signature.begin(), sig->signature.end());
    signedComment.insert(signedComment.end(), sig->trustedComment.begin(), sig->trustedComment.end());
    if (crypto_sign_verify_detached(sig->globalSignature.data(), signedComment.data(), signedComment.size(),
                                    key.key.data()) != 0)
        return SignatureCheck::Invalid;

    // Example: the trusted comment "timestamp:12345\tfile:Setup.exe" yields "Setup.exe", which
    // must equal fileName exactly.
    const auto named = trustedField(sig->trustedComment, "file:");
    if (!named)
        return SignatureCheck::NoFile;
    if (*named != fileName)
        return SignatureCheck::OtherFile;
    return SignatureCheck::Valid;
}

std::optional<std::uint64_t> trustedTimestamp(std::string_view trustedComment)
{
    const auto text = trustedField(trustedComment, "timestamp:");
    // Twenty digits is the most a 64-bit value can have; the loop's overflow test rejects larger
    // twenty-digit numbers such as 18446744073709551616.
    if (!text || text->empty() || text->size() > 20)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : *text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // This holds exactly when value*10+digit would exceed UINT64_MAX.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

Sha256::Sha256()
{
    // m_state is raw storage sized in the header, and the assert ensures libsodium's state fits in
    // it.
    static_assert(sizeof(crypto_hash_sha256_state) <= sizeof m_state);
    initSodium();
    crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state *>(m_state));
}

void Sha256::add(const void *data, std::size_t size)
{
    crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state *>(m_state),
                              static_cast<const unsigned char *>(data), size);
}

std::string Sha256::hex()
{
    unsigned char hash[crypto_hash_sha256_BYTES];
    // This finalises the running state, which ends the object's digest.
    crypto_hash_sha256_final(reinterpret_cast<crypto_hash_sha256_state *>(m_state), hash);
    char text[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(text, sizeof text, hash, sizeof hash);
    // The text is 64 lowercase hex characters and the terminator that sodium_bin2hex writes.
    return text;
}

std::string sha256Hex(std::string_view data)
{
    Sha256 hash;
    hash.add(data.data(), data.size());
    return hash.hex();
}

} // namespace torv::updater
