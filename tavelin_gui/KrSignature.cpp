/*
 * Turns a configured public key into DER and checks signatures with it through OpenSSL's EVP
 * calls. krPublicKeyDer accepts a PEM block or base64 DER and always returns DER or nothing;
 * krVerifySignature parses that DER again on each call with ParseDer. The unique_ptr deleters free
 * each OpenSSL object on every return path.
 */
#include "KrSignature.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

PkeyPtr ParseDer(const QByteArray& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    // d2i_PUBKEY moves p past the bytes it parsed, which the end check below relies on.
    PkeyPtr key(d2i_PUBKEY(nullptr, &p, der.size()));
    // Trailing bytes after the key mean the setting is not one key.
    if (key && p != reinterpret_cast<const unsigned char*>(der.constData()) + der.size())
        key.reset();
    return key;
}

}  // namespace

QByteArray krPublicKeyDer(const QByteArray& setting) {
    const QByteArray text = setting.trimmed();
    if (text.isEmpty())
        return QByteArray();
    // A PEM key is parsed and re-encoded with i2d_PUBKEY, which allocates out; it is copied into
    // the array, then freed with OPENSSL_free.
    if (text.startsWith("-----BEGIN")) {
        std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.constData(), text.size()));
        if (!bio)
            return QByteArray();
        PkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
        if (!key)
            return QByteArray();
        unsigned char* out = nullptr;
        const int len = i2d_PUBKEY(key.get(), &out);
        if (len <= 0)
            return QByteArray();
        QByteArray der(reinterpret_cast<const char*>(out), len);
        OPENSSL_free(out);
        return der;
    }
    // Any character outside base64 aborts decoding; the bytes are returned as they came, once they
    // parse as exactly one key.
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || !ParseDer(decoded.decoded))
        return QByteArray();
    return decoded.decoded;
}

bool krVerifySignature(const QByteArray& publicKeyDer, const unsigned char* data, qint64 size,
                       const QByteArray& signature) {
    if (!data || size <= 0 || signature.isEmpty() || publicKeyDer.isEmpty())
        return false;
    PkeyPtr key = ParseDer(publicKeyDer);
    if (!key)
        return false;
    const int type = EVP_PKEY_get_base_id(key.get());
    // Ed25519 and Ed448 take no separate digest, so they get a null one, and only the one-shot
    // EVP_DigestVerify below handles them.
    const EVP_MD* md = (type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448) ? nullptr : EVP_sha256();
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Init reports success only with 1; anything else ends with false.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key.get()) != 1)
        return false;
    // Only 1 is a good signature; 0 is a bad one and negative an error.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()), data, static_cast<size_t>(size)) == 1;
}
