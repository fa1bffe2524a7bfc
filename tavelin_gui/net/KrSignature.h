// Signature check of a downloaded update package, through OpenSSL's EVP
// interface. Nothing downloaded runs unless this says yes.
#pragma once

#include <QByteArray>
#include <QString>

// What an update's signature covers: the offered version (line 1 of the
// version file, blanks around it trimmed, UTF-8), a line feed and the raw
// SHA-256 digest (32 bytes) of the package. Binding the version means an
// older signed package cannot be offered as a newer one.
QByteArray krSignedUpdateMessage(const QString& version, const QByteArray& packageSha256);

// The public key from the settings: a PEM block, or the base64 text of a DER
// SubjectPublicKeyInfo (the PEM body on one line). Returns an empty array
// when the text holds neither, or a key of another kind than RSA (PKCS #1 or
// PSS) of at least 2048 bits, EC of at least 256 bits, Ed25519 and Ed448.
QByteArray krPublicKeyDer(const QByteArray& setting);

// True when signature is a valid signature of the size bytes at data under
// publicKeyDer (DER SubjectPublicKeyInfo). Ed25519 and Ed448 keys sign the
// bytes themselves, every other key type a SHA-256 digest of them. Any
// malformed input, an empty message included, gives false.
bool krVerifySignature(const QByteArray& publicKeyDer, const unsigned char* data, qint64 size,
                       const QByteArray& signature);
