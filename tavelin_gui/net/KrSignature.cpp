/*
 * Turns the configured public-key text into checked DER and verifies update signatures with
 * OpenSSL's EVP calls. Every key passes StrongEnough twice: once when krPublicKeyDer reads the
 * setting, and again through ParseDer on each krVerifySignature call. OpenSSL objects are held in
 * unique_ptr with small deleters, so every early return frees them.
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

// A key weaker than today's usual minimum could be forged; it signs nothing.
// DSA is refused whatever its size: its signatures fail open to a weak nonce.
bool StrongEnough(EVP_PKEY* key) {
    // The size in bits is the modulus for RSA and the curve size for EC. A P-256 key gives 256 and
    // passes; a 1024-bit RSA key fails.
    const int bits = EVP_PKEY_get_bits(key);
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
        return bits >= 2048;
    case EVP_PKEY_EC:
        return bits >= 256;
    case EVP_PKEY_ED25519:
    case EVP_PKEY_ED448:
        return true;
    default:
        return false;
    }
}

PkeyPtr ParseDer(const QByteArray& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    // d2i_PUBKEY moves p past the bytes it read. For example, a 300-byte array whose key uses 294
    // bytes leaves p 6 short of the end, and the key is dropped.
    PkeyPtr key(d2i_PUBKEY(nullptr, &p, der.size()));
    // Trailing bytes after the key mean the setting is not one key.
    if (key && (p != reinterpret_cast<const unsigned char*>(der.constData()) + der.size() ||
                !StrongEnough(key.get())))
        key.reset();
    return key;
}

}  // namespace

QByteArray krPublicKeyDer(const QByteArray& setting) {
    const QByteArray text = setting.trimmed();
    if (text.isEmpty())
        return QByteArray();
    // A PEM block is re-encoded to DER, so both accepted forms return the same kind of bytes.
    if (text.startsWith("-----BEGIN")) {
        std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.constData(), text.size()));
        if (!bio)
            return QByteArray();
        PkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
        if (!key || !StrongEnough(key.get()))
            return QByteArray();
        unsigned char* out = nullptr;
        // Given a null out pointer, i2d_PUBKEY allocates the buffer itself; it is copied into the
        // QByteArray and then released with OPENSSL_free.
        const int len = i2d_PUBKEY(key.get(), &out);
        if (len <= 0)
            return QByteArray();
        QByteArray der(reinterpret_cast<const char*>(out), len);
        OPENSSL_free(out);
        return der;
    }
    // With AbortOnBase64DecodingErrors, any character outside base64 fails the whole decode
    // instead of being skipped.
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || !ParseDer(decoded.decoded))
        return QByteArray();
    return decoded.decoded;
}

QByteArray krSignedUpdateMessage(const QString& version, const QByteArray& packageSha256) {
    // Example: version "2.1" and a 32-byte digest give 3 + 1 + 32 = 36 bytes.
    return version.toUtf8() + '\n' + packageSha256;
}

bool krVerifySignature(const QByteArray& publicKeyDer, const unsigned char* data, qint64 size,
                       const QByteArray& signature) {
    if (!data || size <= 0 || signature.isEmpty() || publicKeyDer.isEmpty())
        return false;
    PkeyPtr key = ParseDer(publicKeyDer);
    if (!key)
        return false;
    const int type = EVP_PKEY_get_base_id(key.get());
    // Ed25519 and Ed448 take a null digest in EVP_DigestVerifyInit and need the whole message in
    // one EVP_DigestVerify call.
    const EVP_MD* md = (type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448) ? nullptr : EVP_sha256();
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key.get()) != 1)
        return false;
    // Only 1 is a good signature; 0 is a bad one and negative an error.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()), data, static_cast<size_t>(size)) == 1;
}
