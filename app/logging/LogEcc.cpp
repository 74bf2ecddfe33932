#include "app/logging/LogEcc.h"

#include "platform/core/HexDigits.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct BnClearFree
{
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct ParamBldFree
{
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamClearFree
{
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};

using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using Bignum = std::unique_ptr<BIGNUM, BnClearFree>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree>;
using Params = std::unique_ptr<OSSL_PARAM, ParamClearFree>;

constexpr uint8_t kUncompressedPoint = 0x04;

bool readBignum(const EVP_PKEY* key, const char* name, uint8_t* out, size_t size)
{
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1)
        return false;
    Bignum value(raw);
    return BN_bn2binpad(value.get(), out, static_cast<int>(size)) == static_cast<int>(size);
}

// Builds a key of the curve from parameters; `selection` says whether it is a public key or a key pair.
Pkey keyFromParams(const EccCurve& curve, int selection, const std::function<bool(OSSL_PARAM_BLD*)>& push)
{
    ParamBld builder(OSSL_PARAM_BLD_new());
    if (!builder || OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve.name, 0) != 1 ||
        !push(builder.get()))
        return nullptr;
    Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1)
        return nullptr;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &raw, selection, params.get()) != 1)
        return nullptr;
    return Pkey(raw);
}

// The peer's key, accepted only when it is a point of the curve other than infinity (OpenSSL's quick public-key
// check). The full check also multiplies the point by the group's order; on a curve of cofactor 1, as secp256k1,
// every such point has that order, so the multiplication (a third of this key agreement's work) proves nothing
// more.
Pkey peerKey(const EccPublicKey& publicKey, const EccCurve& curve)
{
    std::array<uint8_t, 65> encoded{};
    encoded[0] = kUncompressedPoint;
    std::copy(publicKey.begin(), publicKey.end(), encoded.begin() + 1);
    Pkey key = keyFromParams(curve, EVP_PKEY_PUBLIC_KEY, [&](OSSL_PARAM_BLD* bld) {
        return OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size()) == 1;
    });
    if (!key)
        return nullptr;
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check_quick(check.get()) != 1)
        return nullptr;
    return key;
}

// Our key from its private scalar, accepted only when 1 <= d < n.
Pkey ownKey(const EccPrivateKey& privateKey, const EccCurve& curve)
{
    Bignum scalar(BN_bin2bn(privateKey.data(), static_cast<int>(privateKey.size()), nullptr));
    if (!scalar)
        return nullptr;
    Pkey key = keyFromParams(curve, EVP_PKEY_KEYPAIR, [&](OSSL_PARAM_BLD* bld) {
        return OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) == 1;
    });
    if (!key)
        return nullptr;
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_private_check(check.get()) != 1)
        return nullptr;
    return key;
}

} // namespace

const EccCurve& eccCurveSecp256k1()
{
    static constexpr EccCurve curve{"secp256k1", 32, 64};
    return curve;
}

bool eccMakeKey(EccPublicKey& publicKey, EccPrivateKey& privateKey, const EccCurve& curve)
{
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve.name));
    if (!key)
        return false;
    const size_t half = curve.fieldBytes;
    return readBignum(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, publicKey.data(), half) &&
           readBignum(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, publicKey.data() + half, half) &&
           readBignum(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, privateKey.data(), privateKey.size());
}

bool eccSharedSecret(const EccPublicKey& peerPublicKey, const EccPrivateKey& privateKey, EccSecret& secret,
                     const EccCurve& curve)
{
    Pkey peer = peerKey(peerPublicKey, curve);
    Pkey own = peer ? ownKey(privateKey, curve) : nullptr;
    if (!own)
        return false;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1)
        return false;
    size_t length = secret.size();
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != secret.size()) {
        secret.fill(0);
        return false;
    }
    return true;
}

std::optional<EccPublicKey> eccParsePublicKey(std::string_view hex)
{
    EccPublicKey key{};
    if (hex.size() != key.size() * 2)
        return std::nullopt;
    for (size_t i = 0; i < key.size(); ++i) {
        const int high = platform::hex::digitValue(hex[2 * i]);
        const int low = platform::hex::digitValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        key[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return key;
}
