// Tests of signing keys (signature layer): key files saved and loaded with
// and without a passphrase, the public key line, key ids, and signatures
// checked against a published Ed25519 test vector.
#include "core/signature/signing_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/signature/sha256.h"
#include "tests/support/test_support.h"

namespace qx {
namespace {

std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// The first test of RFC 8032 section 7.1: the empty message.
const std::string kVectorPublicKey =
    FromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const std::string kVectorSignature = FromHex(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
    "1cf9b46bd25bf5f0595bbe24655141438e7a100b");

SigningKey NewKey() {
  SignatureResult<SigningKey> made = MakeSigningKey();
  EXPECT_TRUE(made.ok()) << made.error;
  return made.value;
}

TEST(SigningKey, SavedKeyLoadsBackWithItsPassphraseAndIsNeverOverwritten) {
  for (const std::string passphrase : {"", "correct horse battery"}) {
    SCOPED_TRACE("passphrase \"" + passphrase + "\"");
    qx_test::TempDir dir;
    const std::string path = dir / "signer.key";
    const SigningKey key = NewKey();
    ASSERT_EQ(SaveSigningKey(key, path, passphrase), "");

    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(qx_test::ReadFile(path + ".pub"), PublicKeyLine(key.public_key()) + "\n");
    EXPECT_EQ(ReadPublicKeyFile(path + ".pub").value, key.public_key());
    EXPECT_EQ(SigningKeyIsEncrypted(path).value, !passphrase.empty());
    EXPECT_EQ(qx_test::ReadFile(path).find(passphrase.empty() ? "-----BEGIN PRIVATE KEY-----"
                                                              : "-----BEGIN ENCRYPTED PRIVATE"),
              0u);

    const SignatureResult<SigningKey> loaded = LoadSigningKey(path, passphrase);
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    EXPECT_EQ(loaded.value.public_key(), key.public_key());
    const std::string signature = SignBytes(loaded.value, "bytes").value;
    EXPECT_TRUE(VerifyBytes(key.public_key(), "bytes", signature));
    if (!passphrase.empty()) {
      EXPECT_EQ(LoadSigningKey(path, "Correct horse battery").error, path + ": wrong passphrase");
      EXPECT_EQ(LoadSigningKey(path, "").error,
                path + ": the key is encrypted and no passphrase was given");
    }

    // Neither an existing key nor an existing public key file is replaced,
    // and a refused save leaves no file behind.
    const std::string before = qx_test::ReadFile(path);
    EXPECT_EQ(SaveSigningKey(NewKey(), path, passphrase),
              path + " already exists; a key file is never overwritten");
    EXPECT_EQ(qx_test::ReadFile(path), before);
    qx_test::WriteFile(dir / "other.key.pub", "kept\n");
    EXPECT_EQ(SaveSigningKey(NewKey(), dir / "other.key", passphrase),
              dir / "other.key.pub" + " already exists; a key file is never overwritten");
    EXPECT_FALSE(qx_test::FileExists(dir / "other.key"));
    EXPECT_EQ(qx_test::ReadFile(dir / "other.key.pub"), "kept\n");
  }
}

TEST(SigningKey, FilesThatHoldNoUsableKeyAreRefused) {
  qx_test::TempDir dir;
  qx_test::WriteFile(dir / "text.key", "not a key\n");
  qx_test::WriteFile(dir / "broken.key",
                     "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  EXPECT_EQ(LoadSigningKey(dir / "missing.key", "").error,
            dir / "missing.key" + ": No such file or directory");
  EXPECT_EQ(LoadSigningKey(dir / "text.key", "").error,
            dir / "text.key" + ": not a secret key file (PKCS#8 PEM)");
  EXPECT_EQ(LoadSigningKey(dir / "broken.key", "").error,
            dir / "broken.key" + ": the secret key cannot be read");
  EXPECT_EQ(ReadPublicKeyFile(dir / "text.key").error,
            dir / "text.key" + ": not a public key line (it starts with \"qxweb-ed25519 \")");
}

TEST(SigningKey, SignatureHoldsOnlyForTheSameBytesAndKey) {
  // A published vector: libcrypto's Ed25519 is the one the format means.
  EXPECT_TRUE(VerifyBytes(kVectorPublicKey, "", kVectorSignature));
  EXPECT_FALSE(VerifyBytes(kVectorPublicKey, "x", kVectorSignature));

  const SigningKey key = NewKey();
  const std::string bytes = "qxweb-signature 1\nsequence 1\n";
  const std::string signature = SignBytes(key, bytes).value;
  ASSERT_EQ(signature.size(), kSignatureBytes);
  EXPECT_TRUE(VerifyBytes(key.public_key(), bytes, signature));
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string changed = bytes;
    changed[i] ^= 0x01;
    EXPECT_FALSE(VerifyBytes(key.public_key(), changed, signature)) << "byte " << i;
  }
  std::string bad_signature = signature;
  bad_signature[10] ^= 0x40;
  EXPECT_FALSE(VerifyBytes(key.public_key(), bytes, bad_signature));
  EXPECT_FALSE(VerifyBytes(NewKey().public_key(), bytes, signature));
  EXPECT_FALSE(VerifyBytes(key.public_key(), bytes, signature.substr(1)));
}

TEST(PublicKeyLine, IdIsTheStartOfTheKeysSha256AndTheLineIsReadOnlyExactly) {
  const std::string line = PublicKeyLine(kVectorPublicKey);
  EXPECT_EQ(KeyId(kVectorPublicKey), "21fe31dfa154a261");
  EXPECT_EQ(line, "qxweb-ed25519 11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo= 21fe31dfa154a261");
  EXPECT_EQ(ParsePublicKeyLine(line).value, kVectorPublicKey);
  struct Case {
    std::string line;
    std::string error;
  };
  const std::string base64 = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
  const Case cases[] = {
      {line + "\n", "the key id is not 21fe31dfa154a261"},
      {line + " ", "the key id is not"},
      {" " + line, "not a public key line"},
      {"QXWEB-ED25519 " + base64 + " 21fe31dfa154a261", "not a public key line"},
      {"qxweb-ed25519 " + base64 + " 21FE31DFA154A261", "the key id is not"},
      {"qxweb-ed25519 " + base64 + " 21fe31df a154a261", "the key id is not"},
      {"qxweb-ed25519 " + base64 + "  21fe31dfa154a261", "the key id is not"},
      {"qxweb-ed25519 " + base64.substr(0, 43) + " 21fe31dfa154a261",
       "the public key is not the base64 of 32 bytes"},
      // The same bytes with a padding bit set: not the one encoding.
      {"qxweb-ed25519 11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURp= 21fe31dfa154a261",
       "the public key is not the base64 of 32 bytes"},
      {"qxweb-ed25519 11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHUR== 21fe31dfa154a261",
       "the public key is not the base64"},
      {"qxweb-ed25519 " + base64, "the public key line has no key id"},
      {"qxweb-ed25519\t" + base64 + " 21fe31dfa154a261", "not a public key line"},
      {"", "not a public key line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const SignatureResult<std::string> parsed = ParsePublicKeyLine(c.line);
    EXPECT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
  }
}

}  // namespace
}  // namespace qx
