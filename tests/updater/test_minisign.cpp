/*
 * Tests the minisign checks used for update files: parsing public keys and signature files,
 * verifying data against them, and reading the signing time from the trusted comment, along with
 * the SHA-256 these checks rely on. Signatures are made by MinisignKeys, which signs a file
 * written into the temporary folder; the .minisig file it produces is read back as text.
 * verifyMinisign answers a SignatureCheck value that tells apart a signature that is missing,
 * malformed, made by another key, not matching the data, or naming a different file.
 */
#include "updater/minisign.h"
#include "updater_fixture.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace torv::updater;
using torv::test::MinisignKeys;
using torv::test::readFile;
using torv::test::TempDir;
using torv::test::writeFile;

namespace {

struct Signed {
    std::string data;
    std::string signature;
};

// Writes the data under the given name, signs that file, and returns the data together with the
// text of its .minisig file; legacy asks for a signature over the data itself rather than over its
// hash, as the prehashed flag shows.
Signed signWith(const MinisignKeys &keys, const TempDir &dir, const std::string &name,
                const std::string &data, bool legacy = false)
{
    writeFile(dir.file(name), data);
    keys.sign(dir.file(name), legacy);
    return {data, readFile(dir.file(name) + ".minisig")};
}

} // namespace

class MinisignTest : public ::testing::Test {
  protected:
    MinisignKeys keys;
    TempDir dir;
    // Parsed once for each test; the dereference relies on the test key always parsing.
    MinisignPublicKey key = *parseMinisignPublicKey(keys.publicKey());
};

TEST_F(MinisignTest, SignaturesOfTheMinisignToolVerify)
{
    const std::string data = "CMV 2.0.0.1;new;http://x/s.ups\r\n";
    const Signed prehashed = signWith(keys, dir, "update.inf", data);
    EXPECT_TRUE(parseMinisignSignature(prehashed.signature)->prehashed)
        << "minisign signs prehashed by default";
    // The last argument is the name the data was fetched under, and it must match the file named
    // in the trusted comment.
    EXPECT_EQ(verifyMinisign(key, prehashed.signature, data, "update.inf"), SignatureCheck::Valid);
    const Signed legacy = signWith(keys, dir, "legacy.inf", data, true);
    EXPECT_FALSE(parseMinisignSignature(legacy.signature)->prehashed);
    EXPECT_EQ(verifyMinisign(key, legacy.signature, data, "legacy.inf"), SignatureCheck::Valid);
    // A public key file's two lines are a key too.
    MinisignKeys other;
    EXPECT_TRUE(
        parseMinisignPublicKey("untrusted comment: minisign public key\n" + other.publicKey() + "\n"));
    // CR LF line ends in the signature file.
    std::string crlf;
    // Turning every LF into CR LF shows that the signature text is accepted with either kind of
    // line end.
    for (char c : prehashed.signature)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(verifyMinisign(key, crlf, data, "update.inf"), SignatureCheck::Valid);
}

TEST_F(MinisignTest, EveryAlterationIsRefused)
{
    const std::string data = "MKD \\data\r\nDEL \\old.txt\r\n";
    const Signed s = signWith(keys, dir, "script.ups", data);

    std::string changedByte = data;
    // Flipping the lowest bit of a single byte is enough for the signature to fail.
    changedByte[5] ^= 0x01;
    EXPECT_EQ(verifyMinisign(key, s.signature, changedByte, "script.ups"), SignatureCheck::Invalid);
    EXPECT_EQ(verifyMinisign(key, s.signature, data + "EXE x", "script.ups"), SignatureCheck::Invalid);

    MinisignKeys otherKeys;
    const Signed byOther = signWith(otherKeys, dir, "script.ups", data);
    // A signature by a different key is reported as OtherKey, told apart by the key id the
    // signature carries, as the next case shows.
    EXPECT_EQ(verifyMinisign(key, byOther.signature, data, "script.ups"), SignatureCheck::OtherKey);
    // The other key's id written into the signature does not help: the signature itself fails.
    const auto keyLine = s.signature.find('\n') + 1;
    std::string forgedId = byOther.signature;
    // The first 14 characters of the signature line are copied from the test key's signature,
    // which puts its key id into the other key's signature while the signature bytes remain the
    // other key's.
    forgedId.replace(forgedId.find('\n') + 1, 14, s.signature.substr(keyLine, 14));
    EXPECT_EQ(verifyMinisign(key, forgedId, data, "script.ups"), SignatureCheck::Invalid);

    // Empty text counts as Missing, while a cut-off or unrelated text counts as Malformed.
    EXPECT_EQ(verifyMinisign(key, "", data, "script.ups"), SignatureCheck::Missing);
    EXPECT_EQ(verifyMinisign(key, s.signature.substr(0, s.signature.size() / 2), data, "script.ups"),
              SignatureCheck::Malformed);
    EXPECT_EQ(verifyMinisign(key, "<html>404</html>", data, "script.ups"), SignatureCheck::Malformed);

    std::string otherComment = s.signature;
    // 18 is the length of the text searched for, so the x goes right after "trusted comment: ",
    // inside the part the signature covers.
    otherComment.insert(otherComment.find("\ntrusted comment: ") + 18, "x");
    std::string otherUntrusted = s.signature;
    // 19 is the length of "untrusted comment: ", so the words go into that comment, which the
    // signature does not cover.
    otherUntrusted.insert(19, "not signed, may change ");
    EXPECT_EQ(verifyMinisign(key, otherUntrusted, data, "script.ups"), SignatureCheck::Valid);
    EXPECT_EQ(verifyMinisign(key, otherComment, data, "script.ups"), SignatureCheck::Invalid);

    // A signed file served under another name.
    EXPECT_EQ(verifyMinisign(key, s.signature, data, "update.inf"), SignatureCheck::OtherFile);
}

TEST(MinisignParse, MalformedKeysAndSignatures)
{
    // Refused: an empty key, a key too short, text that is not base64, a key with extra characters
    // at its end, and a key followed by a second line that is not a key comment. The bare key
    // alone parses.
    for (const char *bad :
         {"", "RWT", "not base64 !!", "RWTa7s/a0JDUMx2ifwRAABabikoNA/jZ6AB+bxJ44t1/xJc3OSAOTCh5AA",
          "RWTa7s/a0JDUMx2ifwRAABabikoNA/jZ6AB+bxJ44t1/xJc3OSAOTCh5\nsecond line"})
        EXPECT_FALSE(parseMinisignPublicKey(bad)) << bad;
    EXPECT_TRUE(parseMinisignPublicKey("RWTa7s/a0JDUMx2ifwRAABabikoNA/jZ6AB+bxJ44t1/xJc3OSAOTCh5"));
    // A signature line too short to hold a signature, and a file with only its first line, are
    // both refused.
    EXPECT_FALSE(parseMinisignSignature("untrusted comment: x\nRUT\ntrusted comment: y\nAAAA\n"));
    EXPECT_FALSE(parseMinisignSignature("untrusted comment: x\n"));
}

// The trusted comment must name the file: minisign's default comment does (with or without its
// "hashed" field); a comment of the signer's own choosing without a file: field is refused.
TEST_F(MinisignTest, TheTrustedCommentMustNameTheFile)
{
    const std::string data = "CMV 2.0.0.1;d;u\r\n";
    writeFile(dir.file("update.inf"), data);
    const struct {
        const char *comment; // empty: minisign's own
        bool legacy;
        // Only a file: field naming exactly the name fetched is accepted; a longer name, an empty
        // one, or the name without file: in front is not.
        SignatureCheck expected;
    } cases[] = {
        {"", false, SignatureCheck::Valid},
        {"", true, SignatureCheck::Valid},
        {"timestamp:1700000000\\tfile:update.inf", false, SignatureCheck::Valid},
        {"file:update.inf", false, SignatureCheck::Valid},
        {"timestamp:1700000000", false, SignatureCheck::NoFile},
        {"update.inf", false, SignatureCheck::NoFile},
        {"timestamp:1700000000\\tfile:other.inf", false, SignatureCheck::OtherFile},
        {"file:update.inf.old", false, SignatureCheck::OtherFile},
        {"file:", false, SignatureCheck::OtherFile},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.comment);
        // Each case signs the same file again and overwrites its .minisig, so each check sees only
        // its own comment.
        keys.sign(dir.file("update.inf"), c.legacy, c.comment);
        const std::string signature = readFile(dir.file("update.inf.minisig"));
        EXPECT_EQ(verifyMinisign(key, signature, data, "update.inf"), c.expected);
    }
}

TEST_F(MinisignTest, TheSignatureTimeOfTheTrustedComment)
{
    const Signed s = signWith(keys, dir, "update.inf", "x");
    // The trusted comment of a fresh signature holds a time no later than now and no more than 600
    // seconds before it.
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    const auto stamp = trustedTimestamp(parseMinisignSignature(s.signature)->trustedComment);
    ASSERT_TRUE(stamp);
    EXPECT_LE(*stamp, now);
    EXPECT_GE(*stamp + 600, now);

    // The largest 64-bit value is read in full, and the field may also come after file:.
    EXPECT_EQ(trustedTimestamp("timestamp:18446744073709551615\tfile:a"), 18446744073709551615ULL);
    EXPECT_EQ(trustedTimestamp("file:a\ttimestamp:7"), 7u);
    // Refused: one past the largest value, a sign, a blank, trailing characters, a longer field
    // name, or no value at all.
    for (const char *bad : {"file:a", "timestamp:", "timestamp:12x", "timestamp:-1",
                            "timestamp:18446744073709551616", "timestamp: 12", "mytimestamp:12"})
        EXPECT_FALSE(trustedTimestamp(bad)) << bad;
}

TEST(Sha256, KnownValueWholeAndInPieces)
{
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(sha256Hex("abc"), abc);
    Sha256 pieces;
    pieces.add("a", 1);
    // An empty piece leaves the hash unchanged.
    pieces.add("", 0);
    pieces.add("bc", 2);
    EXPECT_EQ(pieces.hex(), abc);
    // Across the 64-byte blocks of the hash.
    const std::string long_(1000, 'q');
    Sha256 split;
    // Splitting at 63 leaves the first piece one byte short of a 64-byte block, so the second call
    // has to complete that block before going on.
    split.add(long_.data(), 63);
    split.add(long_.data() + 63, long_.size() - 63);
    EXPECT_EQ(split.hex(), sha256Hex(long_));
}
