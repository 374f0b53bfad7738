// Fuzzes the minisign signature and key parsers and the verification around them.
// Input: the text of a .minisig file, a 0 byte, then the signed data.
#include "updater/minisign.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace torv::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const auto zero = input.find('\0');
    const std::string_view signature = input.substr(0, zero);
    const std::string_view signedData =
        zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);

    (void)parseMinisignPublicKey(signature);
    static const MinisignPublicKey shipped =
        *parseMinisignPublicKey("RWTa7s/a0JDUMx2ifwRAABabikoNA/jZ6AB+bxJ44t1/xJc3OSAOTCh5");
    (void)verifyMinisign(shipped, signature, signedData, "update.inf");
    // A key with the signature's own id, so that the signature checks themselves run.
    if (const auto sig = parseMinisignSignature(signature)) {
        MinisignPublicKey key = shipped;
        key.keyId = sig->keyId;
        const SignatureCheck check = verifyMinisign(key, signature, signedData, "update.inf");
        if (check == SignatureCheck::Valid)
            __builtin_trap(); // nothing forged by the fuzzer may verify
    }
    (void)sha256Hex(signedData);
    return 0;
}
