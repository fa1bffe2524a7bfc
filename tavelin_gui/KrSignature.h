// Signature check of a downloaded update package, through OpenSSL's EVP
// interface. Nothing downloaded runs unless this says yes.
#pragma once

#include <QByteArray>

// The public key from the settings: a PEM block, or the base64 text of a DER
// SubjectPublicKeyInfo (the PEM body on one line). Returns an empty array
// when the text holds neither.
QByteArray krPublicKeyDer(const QByteArray& setting);

// True when signature is a valid signature of the size bytes at data under
// publicKeyDer (DER SubjectPublicKeyInfo). Ed25519 and Ed448 keys sign the
// bytes themselves, every other key type a SHA-256 digest of them. Any
// malformed input, an empty message included, gives false.
bool krVerifySignature(const QByteArray& publicKeyDer, const unsigned char* data, qint64 size,
                       const QByteArray& signature);
